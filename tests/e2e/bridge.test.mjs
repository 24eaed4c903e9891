// The bridge in the real window: what a message of the page must hold to be a call, and the
// exact answer text of each kind of message; and the window that outlives its web process:
// killed under a signed-in page, the page comes back at sign-in and the bridge answers again.
//
// WebKitWebDriver ends its session when the page's web process dies, so this suite's session is
// the attached form: the launcher runs with the engine's inspector server on a loopback port and
// the driver attaches to it (`--target`), once before the kill and again after it to see the page
// that came back.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { PELLWICK, childProcesses, waitFor, until, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";

let ui, app;

const pageUp = () =>
  waitFor("the page", () => app.run("return document.readyState === 'complete' && !!window.__pellwick && document.body.dataset.ready === 'true';"), {
    timeout: 20000,
  });

beforeEach(firstTest(async () => {
  ui = await startSession("bridge", { attach: true });
  app = ui.app;
}));

after(async () => {
  await ui?.stop();
});

// The answer text the window gives one raw message of the page's script message handler.
const post = (message) => app.run("return window.webkit.messageHandlers.pellwick.postMessage(arguments[0]);", message);

// The engine's web processes below the launcher.
const webProcesses = () =>
  childProcesses(app.process.pid)
    .filter((p) => p.name.startsWith("WebKitWebProces"))
    .map((p) => p.pid);

test("each message of the page is answered with its exact text", async () => {
  const version = await ui.invoke("get_app_version");
  const noCall = { err: 'invalid call: expected {"cmd": name, "args": {...}}' };
  const badBytes = { err: 'invalid call: "bytes" must be an array of bytes' };
  const cases = [
    [JSON.stringify({ cmd: "get_app_version" }), { ok: version }],
    [JSON.stringify({ cmd: "get_app_version", bytes: [] }), { ok: version }],
    [JSON.stringify({ cmd: "plugin:app|version", bytes: [1] }), { ok: version }],
    [JSON.stringify({ cmd: "Login", args: {} }), { err: "Command Login not found" }],
    [
      JSON.stringify({ cmd: "get_chat_history", args: { channel: 5 } }),
      { err: "invalid args `channel` for command `get_chat_history`: invalid type: integer `5`, expected a string" },
    ],
    [
      JSON.stringify({ cmd: "login", bytes: [0, 255], args: { payload: {} } }),
      { err: "invalid args `payload` for command `login`: command login expected a value for key payload but the IPC call used a bytes payload" },
    ],
    [JSON.stringify({ cmd: "login", bytes: [1, 256] }), badBytes],
    [JSON.stringify({ cmd: "login", bytes: [-1] }), badBytes],
    [JSON.stringify({ cmd: "login", bytes: "AQI=" }), badBytes],
    [JSON.stringify({ args: {} }), noCall],
    [JSON.stringify({ cmd: 5 }), noCall],
    ["[1]", noCall],
    ["not json", noCall],
    [5, { err: "invalid call: expected a JSON text" }],
    [{ cmd: "get_app_version" }, { err: "invalid call: expected a JSON text" }],
  ];
  for (const [message, answer] of cases) assert.deepEqual(JSON.parse(await post(message)), answer, JSON.stringify(message));
});

// Without a GPU the engine paints on the processors and without compositing (its software GL
// compositor builds a program for each new kind of clip and filter, and blurs the page behind an
// open window again on every frame); a machine with a render node keeps the engine's own choice.
test("without a GPU render node the web process paints on the processors, without compositing", async (t) => {
  let nodes = [];
  try {
    nodes = readdirSync("/dev/dri").filter((n) => n.startsWith("renderD"));
  } catch {}
  if (nodes.length) return t.skip("this machine has a GPU render node");
  const [pid] = await waitFor("the web process", () => {
    const found = webProcesses();
    return found.length ? found : null;
  });
  const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  assert.ok(environ.includes("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"), "painting on the processors");
  assert.ok(environ.includes("WEBKIT_DISABLE_COMPOSITING_MODE=1"), "no compositing");
});

test("the web process killed under a signed-in page: one log line, the page back at sign-in, the bridge answering", async () => {
  await ui.signIn("tester");
  const logFile = path.join(path.dirname(PELLWICK), "launcher_error.log");
  const logStart = readFileSync(logFile, "utf8").length;
  const killed = webProcesses();
  assert.ok(killed.length >= 1, "no web process found");

  // A call still pending when the process ends is answered into nothing, not into a crash.
  await ui.control("route", { method: "GET", path: "/api/chat/history/e2e-stall", status: 200, body: [], delay: 2000 });
  await app.run("window.__pellwick.invoke('get_chat_history', { channel: 'e2e-stall' }); return null;");
  await waitFor("the stalled request", async () => (await ui.control("requests")).some((r) => r.path === "/api/chat/history/e2e-stall"));
  const stalledAt = Date.now();
  for (const pid of killed) process.kill(pid, "SIGKILL");

  // The driver gives up the session on the dead page; end it on our side too.
  await waitFor("the old session to fail", () => app.run("return false;").catch(() => true));
  await app.reattach();
  await pageUp();
  assert.equal(await app.run("return document.getElementById('auth-container').classList.contains('hidden');"), false);
  assert.equal(await app.run("return document.getElementById('app-container').classList.contains('hidden');"), true);
  const now = webProcesses();
  assert.ok(now.length >= 1 && now.every((pid) => !killed.includes(pid)), `web processes ${killed}, then ${now}`);
  const lines = readFileSync(logFile, "utf8").slice(logStart).split("\n").filter((l) => l.includes("web process"));
  assert.deepEqual(lines, ["[CRITICAL] The page's web process crashed; loading the page again"]);

  // Past the stalled answer, the new page still calls, and signs in as after a restart. The
  // stalled answer has come back into nothing by the time its delay is over (and a margin): the
  // launcher did not end.
  await until(stalledAt + 2000 + 500);
  assert.equal(app.process.exitCode, null);
  assert.deepEqual(JSON.parse(await post(JSON.stringify({ cmd: "Login" }))), { err: "Command Login not found" });
  await ui.signIn("again");
  await ui.picture("bridge-after-web-process");
});
