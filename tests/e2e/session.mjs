// The one way an end-to-end test starts the launcher: a private X server, the fake backend (and
// the fake update server when asked for), the launcher in a WebDriver session with its dialogs
// and opened addresses recorded, and what a player does in the window through WebDriver: clicks on
// elements and at points, typing, key presses and mouse buttons as real input, the sign-in through
// the form, and screenshots once the page has settled.
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { startUpdateServer } from "../../tools/fake-update-server.mjs";
import { startXvfb, startLauncher, launcherEnv, playerHome, waitFor, readLines } from "./harness.mjs";
import { clickCss, element, picture, typeInto } from "./ui-actions.mjs";
import { backendControls, signedInReply } from "./fixtures.mjs";

/**
 * Starts a session named `name`. Options:
 * - `x`, `backend`, `updates`: an X server, fake backend or fake update server to share; they are
 *   not stopped with the session. `backend: false` starts none (the test sets `API_BASE_URL`
 *   itself); `updates: true` starts a fake update server, or an object of its options does.
 * - `env`: more of the launcher's environment, or a function of the session's folders that
 *   returns it (`{home, backend, updates}`).
 * - `binary`: the launcher to start (the built one by default); `attach`: the launcher is
 *   started here and the driver attaches to it (see `startLauncher`).
 * - `before(env, {home, backend, updates})`: runs once the environment is set, before the
 *   launcher starts.
 * - `ready`: waits for the page's start-up to end (true by default).
 * - `disclaimer`: marks the disclaimer as agreed once the page runs.
 */
export async function startSession(name, options = {}) {
  const { binary, attach = false, before = () => {}, ready = true, disclaimer = false } = options;
  const owned = [];
  let app;
  try {
    const x = options.x ?? (await own(owned, startXvfb(), (v) => v.stop()));
    const backend = options.backend === false ? null : (options.backend ?? (await own(owned, startBackend(), (v) => v.close())));
    const updates =
      options.updates && typeof options.updates.url === "string"
        ? options.updates
        : options.updates
          ? await own(owned, startUpdateServer(options.updates === true ? {} : options.updates), (v) => v.close())
          : null;
    const home = playerHome(name);
    const extra = typeof options.env === "function" ? options.env({ home, backend, updates }) : (options.env ?? {});
    const env = launcherEnv(x.display, home, {
      ...(backend ? { API_BASE_URL: backend.url } : {}),
      PELLWICK_DIALOG_SCRIPT: path.join(home, "dialog-answers.jsonl"),
      PELLWICK_DIALOG_LOG: path.join(home, "dialogs.jsonl"),
      PELLWICK_OPEN_LOG: path.join(home, "opened.jsonl"),
      ...extra,
    });
    await before(env, { home, backend, updates });
    // `app` is set first, so a launcher whose page fails to come up is still ended.
    const launch = async () => {
      app = await startLauncher({ env, binary, attach });
      await app.ready();
      // Start-up asks the update server and loads the logos; on a busy machine it takes a while.
      if (ready) await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"), { timeout: 30000 });
      if (disclaimer) await app.run("localStorage.setItem('disclaimer_agreed_v1', 'true');");
      return app;
    };
    await launch();
    const s = { x, backend, updates, home, env, ...(backend ? backendControls(backend) : {}), ...player(() => app) };
    Object.defineProperty(s, "app", { get: () => app, enumerable: true });
    /** The native dialogs shown so far. */
    s.dialogs = () => readLines(env.PELLWICK_DIALOG_LOG);
    s.signIn = (username) => signIn(s, username);
    s.signOut = () => signOut(s);
    /**
     * Ends the launcher and starts it again on the same folders; `between` runs while none runs.
     * Resolves with the new launcher.
     */
    s.restart = async (between = () => {}) => {
      await app.quit();
      await between();
      return launch();
    };
    s.stop = async () => {
      await app.screenshot(`${name}-final`).catch(() => {});
      await app.quit();
      for (const [v, stop] of owned.reverse()) await stop(v);
    };
    return s;
  } catch (e) {
    await app?.quit();
    for (const [v, stop] of owned.reverse()) await stop(v);
    throw e;
  }
}

async function own(owned, started, stop) {
  const v = await started;
  owned.push([v, stop]);
  return v;
}

/** What a player does in the window of `current()`, the launcher of the moment. */
function player(current) {
  const run = (body, ...args) => current().run(body, ...args);
  const actions = (list) => current().cmd("POST", "/actions", { actions: list });
  const release = () => current().cmd("DELETE", "/actions").catch(() => {});
  const pointer = (moves) => actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: moves }]);
  const p = {
    q: run,
    /** The WebDriver id of the first element matching `css`, once it is there. */
    element: (css) => element(current(), css),
    /** A real click on the first element matching `css`. */
    click: (css) => clickCss(current(), css),
    /** A real click on the element, brought into the middle of its scrolling area first. */
    async clickInView(css) {
      await run("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center', inline: 'nearest' });", css);
      await clickCss(current(), css);
    },
    type: (css, text) => typeInto(current(), css, text),
    /** Key presses as real input; each key is pressed and let go in turn. */
    async keys(...keys) {
      await actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
      await release();
    },
    /** The pointer moved to a point of the window, no button pressed. */
    pointerTo: (x, y) => pointer([{ type: "pointerMove", duration: 0, origin: "viewport", x, y }]),
    /** One press of a mouse button at a point of the window (0 left, 1 middle, 2 right). */
    async mouseAt(x, y, button = 0) {
      await pointer([{ type: "pointerMove", duration: 0, origin: "viewport", x, y }, { type: "pointerDown", button }, { type: "pointerUp", button }]);
      await release();
    },
    /** Drags with the left button from one point to another in `steps` moves. */
    async drag(from, to, steps = 12) {
      const moves = [];
      for (let i = 1; i <= steps; i++)
        moves.push({ type: "pointerMove", duration: 15, origin: "viewport", x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: Math.round(from.y + ((to.y - from.y) * i) / steps) });
      await pointer([{ type: "pointerMove", duration: 0, origin: "viewport", x: from.x, y: from.y }, { type: "pointerDown", button: 0 }, ...moves, { type: "pointerUp", button: 0 }]);
      await release();
    },
    /** The element's box in the viewport. */
    box: (css) => run("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };", css),
    text: (css) => run("return document.querySelector(arguments[0])?.textContent.trim() ?? null;", css),
    exists: (css) => run("return !!document.querySelector(arguments[0]);", css),
    storage: (key) => run("return localStorage.getItem(arguments[0]);", key),
    invoke: (cmd, args = {}) => run("return window.__pellwick.invoke(arguments[0], arguments[1]);", cmd, args),
    /** A screenshot once the fonts are in and two frames are drawn. */
    picture: (shot) => picture(current(), shot),
  };
  return p;
}

/**
 * Signs in through the form as `username` against the session's backend and waits for the main
 * screen and its catalogue.
 */
async function signIn(s, username) {
  await s.route("POST", "/auth/login", signedInReply({ username }));
  await s.q(
    `document.getElementById("login-username").value = arguments[0];
     document.getElementById("login-password").value = "pw";`,
    username,
  );
  await s.clickInView("#login-submit");
  await waitFor("the main screen", () => s.q("return !document.getElementById('app-container').classList.contains('hidden');"));
  await waitFor("the loadout panel", async () => (await s.text("#loadout-username")) === username);
}

/** Signs out through the header's button and waits for the sign-in screen. */
async function signOut(s) {
  await s.clickInView("#logout-button");
  await waitFor("the sign-in screen", () => s.q("return !document.getElementById('auth-container').classList.contains('hidden');"));
}
