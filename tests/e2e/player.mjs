// What a player does in the signed-in window, through WebDriver: clicks on elements and at
// points, key presses and mouse buttons as real input, the sign-in through the form, and
// screenshots once the page has settled.
import { sleep, waitFor } from "./harness.mjs";
import { backendControls, signedInReply } from "./fixtures.mjs";

export function player(app, backend) {
  const { control } = backendControls(backend);

  const element = async (css) => Object.values(await app.cmd("POST", "/element", { using: "css selector", value: css }))[0];
  const actions = (list) => app.cmd("POST", "/actions", { actions: list });
  const release = () => app.cmd("DELETE", "/actions").catch(() => {});

  const p = {
    control,
    element,
    /** A real click on the element, brought into the middle of its scrolling area first. */
    async click(css) {
      await app.run("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center', inline: 'nearest' });", css);
      await app.cmd("POST", `/element/${await element(css)}/click`, {});
    },
    /** Key presses as real input; each key is pressed and let go in turn. */
    async keys(...keys) {
      await actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
      await release();
    },
    /** One press of a mouse button at a point of the window (0 left, 1 middle, 2 right). */
    async mouseAt(x, y, button = 0) {
      await actions([
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, origin: "viewport", x, y },
            { type: "pointerDown", button },
            { type: "pointerUp", button },
          ],
        },
      ]);
      await release();
    },
    /** Drags with the left button from one point to another in `steps` moves. */
    async drag(from, to, steps = 12) {
      const moves = [];
      for (let i = 1; i <= steps; i++)
        moves.push({ type: "pointerMove", duration: 15, origin: "viewport", x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: Math.round(from.y + ((to.y - from.y) * i) / steps) });
      await actions([
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, origin: "viewport", x: from.x, y: from.y }, { type: "pointerDown", button: 0 }, ...moves, { type: "pointerUp", button: 0 }],
        },
      ]);
      await release();
    },
    /** The element's box in the viewport. */
    box: (css) => app.run("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };", css),
    text: (css) => app.run("return document.querySelector(arguments[0])?.textContent.trim() ?? null;", css),
    exists: (css) => app.run("return !!document.querySelector(arguments[0]);", css),
    storage: (key) => app.run("return localStorage.getItem(arguments[0]);", key),
    invoke: (cmd, args = {}) => app.run("return window.__pellwick.invoke(arguments[0], arguments[1]);", cmd, args),

    /** Signs in through the form as `username` and waits for the main screen and its catalogue. */
    async signIn(username) {
      await control("route", {
        method: "POST",
        path: "/api/auth/login",
        status: 200,
        body: signedInReply({ username }),
      });
      await app.run(
        `document.getElementById("login-username").value = arguments[0];
         document.getElementById("login-password").value = "pw";`,
        username,
      );
      await p.click("#login-submit");
      await waitFor("the main screen", () => app.run("return !document.getElementById('app-container').classList.contains('hidden');"));
      await waitFor("the loadout panel", async () => (await p.text("#loadout-username")) === username);
    },
    async signOut() {
      await p.click("#logout-button");
      await waitFor("the sign-in screen", () => app.run("return !document.getElementById('auth-container').classList.contains('hidden');"));
    },

    /** A screenshot once the fonts are in and two frames have been drawn. */
    async picture(name) {
      await app.run("await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
      await sleep(300);
      return app.screenshot(name);
    },
  };
  return p;
}
