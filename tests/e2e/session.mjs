// One launcher against the fake backend for a flow test, and the small helpers flows use: the
// backend's control endpoints, element clicks and typing through WebDriver, screenshots.
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { startXvfb, startLauncher, launcherEnv, playerHome, waitFor, readLines } from "./harness.mjs";
import { clickCss, element, picture, typeInto } from "./ui-actions.mjs";
import { backendControls } from "./fixtures.mjs";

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

  const { control, route, requests } = backendControls(backend);

  return {
    x,
    backend,
    home,
    env,
    app,
    control,
    route,
    requests,
    /** The native dialogs shown so far. */
    dialogs: () => readLines(env.PELLWICK_DIALOG_LOG),
    q: (body, ...args) => app.run(body, ...args),
    element: (css) => element(app, css),
    click: (css) => clickCss(app, css),
    type: (css, text) => typeInto(app, css, text),
    /** A screenshot once the fonts are in and two frames are drawn. */
    picture: (shot) => picture(app, shot),
    async stop() {
      await app.screenshot(`${name}-final`).catch(() => {});
      await app.quit();
      await backend.close();
      x.stop();
    },
  };
}
