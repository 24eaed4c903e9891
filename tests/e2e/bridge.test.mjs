// The bridge in the real window: what a message of the page must hold to be a call, and the
// exact answer text of each kind of message; and the window that outlives its web process:
// killed under a signed-in page, the page comes back at sign-in and the bridge answers again.
//
// WebKitWebDriver ends its session when the page's web process dies, so this suite starts the
// launcher itself with the engine's inspector server on a loopback port, and a driver attaches
// to it (`--target`): once before the kill, and again after it to see the page that came back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { ARTIFACTS, PELLWICK, startXvfb, launcherEnv, playerHome, waitFor, sleep } from "./harness.mjs";
import { player } from "./player.mjs";

let x, backend, launcher, driver, driverBase, app, ui;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function w3c(method, url, body) {
  const res = await fetch(driverBase + url, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  if (!res.ok || json.value?.error) throw new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
  return json.value;
}

// A WebDriver session on the running launcher's window, with the calls player() uses.
async function attach() {
  const { sessionId } = await w3c("POST", "/session", { capabilities: { alwaysMatch: {} } });
  const s = `/session/${sessionId}`;
  const session = {
    cmd: (method, url, body) => w3c(method, s + url, body),
    async run(body, ...args) {
      const script = `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e instanceof Error ? e.message : String(e) }));`;
      const r = await w3c("POST", s + "/execute/async", { script, args });
      if (r && "err" in r) throw new Error(String(r.err));
      return r?.ok;
    },
    async screenshot(name) {
      const file = path.join(ARTIFACTS, `${name}.png`);
      writeFileSync(file, Buffer.from(await w3c("GET", s + "/screenshot"), "base64"));
      return file;
    },
    end: () => w3c("DELETE", s).catch(() => {}),
  };
  return session;
}

const pageUp = () =>
  waitFor("the page", () => app.run("return document.readyState === 'complete' && !!window.__pellwick && document.body.dataset.ready === 'true';"), {
    timeout: 20000,
  });

before(async () => {
  x = await startXvfb();
  backend = await startBackend();
  const inspector = await freePort();
  const home = playerHome("bridge");
  const env = launcherEnv(x.display, home, { API_BASE_URL: backend.url, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` });
  launcher = spawn(PELLWICK, ["--automation"], { env, stdio: "ignore" });
  const port = await freePort();
  driverBase = `http://127.0.0.1:${port}`;
  driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", `--target=127.0.0.1:${inspector}`], { env, stdio: "ignore" });
  await waitFor("WebKitWebDriver", async () => (await fetch(`${driverBase}/status`)).ok, { timeout: 10000 });
  app = await waitFor("a session on the window", () => attach(), { timeout: 15000, interval: 300 });
  ui = player(app, backend);
  await pageUp();
});

after(async () => {
  await app?.screenshot("bridge-final").catch(() => {});
  await app?.end();
  for (const p of [driver, launcher]) {
    if (!p || p.exitCode !== null) continue;
    p.kill("SIGTERM");
    await new Promise((r) => (p.exitCode !== null ? r() : p.once("exit", r)));
  }
  await backend?.close();
  x?.stop();
});

// The answer text the window gives one raw message of the page's script message handler.
const post = (message) => app.run("return window.webkit.messageHandlers.pellwick.postMessage(arguments[0]);", message);

// The engine's web processes below the launcher.
function webProcesses() {
  const parent = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      if (stat.slice(stat.indexOf("(") + 1, close).startsWith("WebKitWebProces"))
        parent.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {}
  }
  return [...parent].filter(([, ppid]) => ppid === launcher.pid).map(([pid]) => pid);
}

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
  for (const pid of killed) process.kill(pid, "SIGKILL");

  // The driver gives up the session on the dead page; end it on our side too.
  await waitFor("the old session to fail", () => app.run("return false;").catch(() => true));
  await app.end();
  app = await waitFor("a new session on the window", () => attach(), { timeout: 15000, interval: 300 });
  ui = player(app, backend);
  await pageUp();
  assert.equal(await app.run("return document.getElementById('auth-container').classList.contains('hidden');"), false);
  assert.equal(await app.run("return document.getElementById('app-container').classList.contains('hidden');"), true);
  const now = webProcesses();
  assert.ok(now.length >= 1 && now.every((pid) => !killed.includes(pid)), `web processes ${killed}, then ${now}`);
  const lines = readFileSync(logFile, "utf8").slice(logStart).split("\n").filter((l) => l.includes("web process"));
  assert.deepEqual(lines, ["[CRITICAL] The page's web process crashed; loading the page again"]);

  // Past the stalled answer, the new page still calls, and signs in as after a restart.
  await sleep(2000);
  assert.equal(launcher.exitCode, null);
  assert.deepEqual(JSON.parse(await post(JSON.stringify({ cmd: "Login" }))), { err: "Command Login not found" });
  await ui.signIn("again");
  await ui.picture("bridge-after-web-process");
});
