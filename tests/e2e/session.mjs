// One launcher against the fake backend for a flow test, and the small helpers flows use: the
// backend's control endpoints, element clicks and typing through WebDriver, screenshots.
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { startXvfb, startLauncher, launcherEnv, playerHome, waitFor, readLines, sleep } from "./harness.mjs";

/** Xvfb, the fake backend and the launcher with its dialogs and opened addresses recorded. */
export async function startSession(name) {
  const x = await startXvfb();
  let backend, app;
  const home = playerHome(name);
  let env;
  try {
    backend = await startBackend();
    env = launcherEnv(x.display, home, {
      API_BASE_URL: backend.url,
      PELLWICK_DIALOG_SCRIPT: path.join(home, "dialog-answers.jsonl"),
      PELLWICK_DIALOG_LOG: path.join(home, "dialogs.jsonl"),
      PELLWICK_OPEN_LOG: path.join(home, "opened.jsonl"),
    });
    app = await startLauncher({ env });
    await app.ready();
    await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
  } catch (e) {
    await app?.quit();
    await backend?.close();
    x.stop();
    throw e;
  }

  const control = (what, body) =>
    fetch(backend.url.replace("/api", `/__control/${what}`), body ? { method: "POST", body: JSON.stringify(body) } : undefined).then((r) => r.json());

  async function element(css) {
    const el = await waitFor(`element ${css}`, () => app.cmd("POST", "/element", { using: "css selector", value: css }), { timeout: 5000 });
    return Object.values(el)[0];
  }

  return {
    x,
    backend,
    home,
    env,
    app,
    control,
    /** A canned reply for one backend route (path below "/api"). */
    route: (method, p, body, extra = {}) => control("route", { method, path: `/api${p}`, status: 200, body, ...extra }),
    /** The recorded requests to one path below "/api". */
    requests: async (p) => (await control("requests")).filter((r) => r.path === `/api${p}`),
    /** The native dialogs shown so far. */
    dialogs: () => readLines(env.PELLWICK_DIALOG_LOG),
    q: (body, ...args) => app.run(body, ...args),
    element,
    click: async (css) => app.cmd("POST", `/element/${await element(css)}/click`, {}),
    type: async (css, text) => app.cmd("POST", `/element/${await element(css)}/value`, { text }),
    /** A screenshot once the fonts are in and two frames are drawn. */
    async picture(shot) {
      await app.run("await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
      await sleep(300);
      return app.screenshot(shot);
    },
    async stop() {
      await app.screenshot(`${name}-final`).catch(() => {});
      await app.quit();
      await backend.close();
      x.stop();
    },
  };
}
