// The real launcher in a real window: the page, the bridge, events, storage, the page's
// WebSocket, the plugins' grants and scopes, and navigation.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { PELLWICK, waitFor, xWindows, windowShot, readLines, sleep, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";

let s, x, backend, home, env, app;

beforeEach(firstTest(async () => {
  s = await startSession("window", { ready: false });
  ({ x, backend, home, env, app } = s);
}));

after(async () => {
  // The last state of the window, kept whatever happened.
  await s?.stop();
});

test("the window is 1280 x 800, titled Pellwick Launcher, and a screenshot is kept", async () => {
  const windows = await waitFor("the window", () => {
    const w = xWindows(x.display, "Pellwick Launcher");
    return w.length ? w : null;
  });
  assert.equal(windows.length, 1);
  assert.deepEqual([windows[0].width, windows[0].height], [1280, 800]);
  const inner = await app.run("return [window.innerWidth, window.innerHeight];");
  assert.deepEqual(inner, [1280, 800]);
  assert.equal(await app.run("return document.title;"), "Project Varrel Launcher");
  await waitFor("the server status on the page", () => app.run("return document.getElementById('server-status-text').textContent === 'Server Online';"));
  // The pictures once the fonts are in and a frame has been drawn with them.
  await app.run("await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  await app.screenshot("page");
  await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  windowShot(x.display, windows[0].id, "window");
});

test("the embedded page loads with its fonts and icons and asks no outside host", async () => {
  assert.match(await app.run("return location.href;"), /^pellwick:\/\/localhost\/index\.html$/);
  const fonts = await app.run(`await document.fonts.ready;
    await Promise.all([400, 500, 600, 700, 800].map((w) => document.fonts.load(w + " 16px Inter")).concat([400, 500].map((w) => document.fonts.load(w + " 16px 'JetBrains Mono'"))));
    return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "") + " " + f.weight).sort();`);
  assert.deepEqual(fonts, ["Inter 400", "Inter 500", "Inter 600", "Inter 700", "Inter 800", "JetBrains Mono 400", "JetBrains Mono 500"]);
  const icons = await app.run("return document.querySelectorAll('svg.lucide').length;");
  assert.ok(icons >= 4, `icons drawn: ${icons}`);
  const resources = await app.run("return performance.getEntriesByType('resource').map((e) => e.name);");
  for (const r of resources) assert.match(r, /^(pellwick:\/\/localhost\/|ws:\/\/127\.0\.0\.1:)/, `outside request: ${r}`);
  // Nothing in the two files points at another host (besides the page's one example link).
  const files = await app.run(`return Promise.all(["/index.html", "/assets/index-CdAaazFF.js"].map(async (p) => (await fetch(p)).text()));`);
  for (const text of files) {
    const outside = [...text.matchAll(/(?:https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}[^\s"'`)]*/gi)].map((m) => m[0]).filter((u) => !u.startsWith("https://example.com"));
    const urls = outside.filter((u) => /url\(|src=|href=|import/.test(text.slice(Math.max(0, text.indexOf(u) - 12), text.indexOf(u))));
    assert.deepEqual(urls, []);
  }
});

test("commands: a round trip, a rejection text and an unknown name", async () => {
  assert.equal(await app.run("return window.__pellwick.invoke('get_app_version');"), "0.9.77");
  const config = await app.run("return window.__pellwick.invoke('get_api_config', {});");
  assert.deepEqual(config, { http_base_url: backend.url, ws_base_url: backend.url.replace("http://", "ws://") });
  assert.equal(
    await app.rejection("return window.__pellwick.invoke('get_chat_history', { channel: 5 });"),
    "invalid args `channel` for command `get_chat_history`: invalid type: integer `5`, expected a string",
  );
  assert.equal(
    await app.rejection("return window.__pellwick.invoke('save_install_path', {});"),
    "invalid args `path` for command `save_install_path`: command save_install_path missing required key path",
  );
  assert.equal(await app.rejection("return window.__pellwick.invoke('x');"), "Command x not found");
  assert.equal(await app.rejection("return window.__pellwick.invoke('Login', {});"), "Command Login not found");
  assert.equal(await app.rejection("return window.__pellwick.invoke('plugin:nothing|x');"), "plugin nothing not found");
});

test("native events reach the page's listeners in order, and unlisten stops them", async () => {
  const got = await app.run(`const p = window.__pellwick;
    const seen = [];
    const stop = await p.listen("e2e-ping", (e) => seen.push(e.payload.n));
    const sends = [];
    for (let n = 0; n < 50; n++) sends.push(p.emit("e2e-ping", { n }));
    await Promise.all(sends);
    for (let i = 0; i < 50 && seen.length < 50; i++) await new Promise((r) => setTimeout(r, 100));
    stop();
    await p.emit("e2e-ping", { n: 99 });
    // The wait gives the event the time to arrive, which it must not.
    await new Promise((r) => setTimeout(r, 100));
    return seen;`);
  assert.deepEqual(got, Array.from({ length: 50 }, (_, i) => i));
});

test("the page's WebSocket connects to the backend from the page's origin", async () => {
  // A socket opened by the page's script on the address the native side gives it.
  await app.run(`const config = await window.__pellwick.invoke("get_api_config");
    window.__e2eSocket = { seen: [] };
    const ws = new WebSocket(config.ws_base_url + "/ws/demo");
    ws.onmessage = (m) => window.__e2eSocket.seen.push(JSON.parse(m.data).type);
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = () => reject(new Error("socket error")); });`);
  const socket = await waitFor("the page's socket", async () => {
    const s = await (await fetch(backend.url.replace("/api", "/__control/sockets"))).json();
    return s.find((e) => e.user === "demo" && e.open);
  });
  assert.ok(socket);
  await waitFor("the greeting", () => app.run("return window.__e2eSocket.seen.includes('Connected');"));
  await fetch(backend.url.replace("/api", "/__control/send"), {
    method: "POST",
    body: JSON.stringify({ user: "demo", message: { type: "QueueUpdate", payload: {} } }),
  });
  await waitFor("the message on the page", () => app.run("return window.__e2eSocket.seen.includes('QueueUpdate');"));
});

test("plugins: HTTP and OS calls are refused, file-system calls only inside the scope", async () => {
  assert.match(await app.rejection("return window.__pellwick.http.fetch('http://127.0.0.1:9/');"), /^url not allowed on the configured scope/);
  assert.match(await app.rejection("return window.__pellwick.http.fetch('https://example.com/');"), /^url not allowed/);
  assert.match(await app.rejection("return window.__pellwick.os.platform();"), /^os\.platform not allowed/);
  assert.match(await app.rejection("return window.__pellwick.invoke('plugin:shell|execute', { program: 'sh', args: [] });"), /not allowed/);
  assert.match(await app.rejection("return window.__pellwick.invoke('plugin:fs|remove', { path: '/tmp' });"), /^fs\.remove not allowed/);
  for (const outside of ["/etc/hostname", `${home}/secret.txt`, `${home}/Games/Pellwick/../../secret.txt`, "relative.txt"]) {
    const text = await app.rejection("return window.__pellwick.fs.readTextFile(arguments[0]);", outside);
    assert.match(text, /^forbidden path: /, outside);
  }
  assert.match(await app.rejection(`return window.__pellwick.fs.writeFile(arguments[0], "x");`, `${home}/.bashrc`), /^forbidden path/);
  // Inside "$HOME/Games/Pellwick/**": granted operations work.
  const inside = `${home}/Games/Pellwick/e2e`;
  const listed = await app.run(`const fs = window.__pellwick.fs;
    await fs.mkdir(arguments[0], { recursive: true });
    await fs.writeFile(arguments[0] + "/note.txt", "hello");
    return [await fs.exists(arguments[0] + "/note.txt"), await fs.readTextFile(arguments[0] + "/note.txt"), (await fs.readDir(arguments[0])).map((e) => e.name)];`, inside);
  assert.deepEqual(listed, [true, "hello", ["note.txt"]]);
  // Watching a folder inside the scope reports a new file through its channel.
  const seen = await app.run(`const fs = window.__pellwick.fs;
    const events = [];
    const stop = await fs.watch(arguments[0], (e) => events.push(e));
    await fs.writeFile(arguments[0] + "/watched.txt", "w");
    for (let i = 0; i < 50 && !events.some((e) => e.type === "create"); i++) await new Promise((r) => setTimeout(r, 100));
    await stop();
    return events.find((e) => e.type === "create");`, inside);
  assert.deepEqual(seen, { type: "create", paths: [`${inside}/watched.txt`] });
  assert.match(await app.rejection("return window.__pellwick.fs.watch('/etc', () => {});"), /^forbidden path: \/etc/);
  assert.equal(readFileSync(`${inside}/note.txt`, "utf8"), "hello");
});

test("dialogs go through the scripted back-end and record kind, title and text", async () => {
  writeFileSync(env.PELLWICK_DIALOG_SCRIPT, "null\ntrue\n\"/picked/folder\"\n");
  const answers = await app.run(`const d = window.__pellwick.dialog;
    return [await d.message("Saved.", { title: "Settings", kind: "info" }),
            await d.ask("Launcher v1 is available. Update now?", { title: "Update Available", kind: "info", okLabel: "Update", cancelLabel: "Later" }),
            await d.open({ directory: true, title: "Choose folder" }),
            await d.confirm("Really?")];`);
  assert.deepEqual(answers, [null, true, "/picked/folder", false]);
  const log = readLines(env.PELLWICK_DIALOG_LOG).map((l) => [l.op, l.kind, l.title, l.message]);
  assert.deepEqual(log, [
    ["message", "info", "Settings", "Saved."],
    ["ask", "info", "Update Available", "Launcher v1 is available. Update now?"],
    ["open", null, "Choose folder", ""],
    ["confirm", null, null, "Really?"],
  ]);
  assert.match(await app.rejection("return window.__pellwick.dialog.message('x', { kind: 'fatal' });"), /^unknown dialog kind/);
});

test("navigation away from the page is refused; followed links open in the system browser", async () => {
  await app.run(`const a = document.createElement("a");
    a.href = "https://example.com/";
    a.textContent = "example";
    document.body.appendChild(a);
    a.click();
    a.remove();`);
  await waitFor("the browser request", () => readLines(env.PELLWICK_OPEN_LOG).includes("https://example.com/"));
  await app.run("location.href = 'https://example.com/elsewhere';");
  // The sleep gives the navigation the time to happen, which it must not.
  await sleep(500);
  assert.equal(await app.run("return location.href;"), "pellwick://localhost/index.html");
  // A frame of another origin never loads, so no other page can reach the bridge.
  await app.run(`const f = document.createElement("iframe");
    f.src = arguments[0];
    document.body.appendChild(f);
    // The wait gives the frame the time to load, which it must not.
    await new Promise((r) => setTimeout(r, 700));
    f.remove();`, `${backend.url}/frame-probe`);
  const requests = await (await fetch(backend.url.replace("/api", "/__control/requests"))).json();
  assert.ok(!requests.some((r) => r.path.includes("frame-probe")), "the frame was loaded");
  assert.match(await app.rejection("return window.__pellwick.shell.open('file:///etc/passwd');"), /^only http and https/);
  assert.ok(!readLines(env.PELLWICK_OPEN_LOG).some((u) => u.startsWith("file:")));
});

test("a value in local storage survives a restart, and closing writes the exit line", async () => {
  await app.run("localStorage.setItem('e2e-survivor', 'kept across starts');");
  const logFile = path.join(path.dirname(PELLWICK), "launcher_error.log");
  const before = readFileSync(logFile, "utf8").length;
  app = await s.restart(() =>
    assert.match(readFileSync(logFile, "utf8").slice(before), /^\[Exit\] Exit requested\. Closing Discord RPC and shutting down\.$/m),
  );
  assert.equal(await app.run("return localStorage.getItem('e2e-survivor');"), "kept across starts");
});
