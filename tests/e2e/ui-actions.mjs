// What a player does in the window, for the end-to-end tests: clicks and key presses through
// WebDriver, answers to the native dialogs, page reloads and screenshots.
import { writeFileSync } from "node:fs";
import { readLines, waitFor } from "./harness.mjs";

/** The WebDriver id of the first element matching `css` once the page has drawn what came
 *  before, waiting up to 5 s for it. */
export async function element(app, css) {
  await app.run("return true;");
  const el = await waitFor(`element ${css}`, () => app.cmd("POST", "/element", { using: "css selector", value: css }), { timeout: 5000 });
  return Object.values(el)[0];
}

/** A real click on the first element matching `css`. */
export async function clickCss(app, css) {
  await app.cmd("POST", `/element/${await element(app, css)}/click`, {});
}

/** A real click on the element with that id. */
export async function click(app, id) {
  await clickCss(app, `#${id}`);
}

/** Typing into the first element matching `css`. */
export async function typeInto(app, css, text) {
  await app.cmd("POST", `/element/${await element(app, css)}/value`, { text });
}

/** Escape pressed while the element with that id has the focus. */
export async function pressEscape(app, id) {
  await typeInto(app, `#${id}`, "\uE00C");
}

/** Escape pressed on the keyboard, wherever the focus is. */
export async function pressEscapeKey(app) {
  await app.cmd("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
  });
}

/** A screenshot once the fonts are in, the running transitions are over and two frames were drawn. */
export async function picture(app, name) {
  await app.run(`await document.fonts.ready;
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}));
    await Promise.race([Promise.all(transitions), new Promise((r) => setTimeout(r, 2000))]);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  return app.screenshot(name);
}

/**
 * The native dialogs take the answer script's line with their own number: `answerNext(value)`
 * makes `value` the answer of the next dialog.
 */
export function dialogAnswers(env) {
  return (value) => {
    const n = readLines(env.PELLWICK_DIALOG_LOG).length;
    writeFileSync(env.PELLWICK_DIALOG_SCRIPT, Array.from({ length: n }, () => "null").concat(JSON.stringify(value)).join("\n") + "\n");
  };
}

/** The dialogs the page opened so far, as logged. */
export const dialogLog = (env) => readLines(env.PELLWICK_DIALOG_LOG);

/** Loads the page anew; resolves once the new page runs (`ready`: once its start-up ended). */
export async function reloadPage(app, { ready = true } = {}) {
  await app.run("window.__before_reload = true; setTimeout(() => location.reload(), 50);");
  await waitFor("the new page", () => app.run("return document.readyState === 'complete' && !!window.__pellwick && !window.__before_reload;"));
  if (ready) await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
}

/**
 * Records the page's calls to the native side from now on, until the page is loaded again:
 * `calls(app, cmd)` then gives those of that command (all when `cmd` is left out), each as
 * {cmd, answered}, answered once its answer has come back into the page.
 */
export async function recordCalls(app) {
  // The handler is held, or the engine may drop it with its changed postMessage and make a new one.
  await app.run(`if (window.__calls) return;
    const h = window.webkit.messageHandlers.pellwick;
    window.__recordingHandler = h;
    const post = h.postMessage.bind(h);
    window.__calls = [];
    h.postMessage = (text) => {
      let cmd = null;
      try {
        cmd = JSON.parse(text).cmd ?? null;
      } catch {}
      const call = { cmd, answered: false };
      window.__calls.push(call);
      const answer = post(text);
      const answered = () => (call.answered = true);
      answer.then(answered, answered);
      return answer;
    };`);
}

/** The page's recorded calls of `cmd` (see `recordCalls`). */
export const calls = (app, cmd) => app.run("return (window.__calls ?? []).filter((c) => arguments[0] === null || c.cmd === arguments[0]);", cmd ?? null);

/** Counts the messages that the page's WebSockets opened from now on receive, each before the
 *  page handles it: `socketMessages(app)` gives the count. */
export async function countSocketMessages(app) {
  await app.run(`if (window.__socketMessages !== undefined) return;
    window.__socketMessages = 0;
    const Base = window.WebSocket;
    window.WebSocket = class extends Base {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", () => window.__socketMessages++);
      }
    };`);
}

export const socketMessages = (app) => app.run("return window.__socketMessages ?? 0;");
