// The end-to-end harness: a private X server, WebKitWebDriver driving the real `pellwick`, a
// plain client of the W3C WebDriver protocol, and helpers to look at the window.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync, existsSync, readFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD = process.env.PW_BUILD_DIR ?? path.join(ROOT, "build");
export const PELLWICK = path.join(BUILD, "bin", "pellwick");
export const ARTIFACTS = path.join(ROOT, "tests", "e2e", "artifacts");
mkdirSync(ARTIFACTS, { recursive: true });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ""}`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A private X server; resolves with its display name.
export async function startXvfb() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    proc.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    proc.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return { display, stop: () => proc.kill("SIGTERM") };
}

// A fresh folder that plays the player's home, with its own XDG folders.
export function playerHome(name) {
  const home = mkdtempSync(path.join(tmpdir(), `pellwick-e2e-${name}-`));
  return home;
}

export function launcherEnv(display, home, extra = {}) {
  return {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_RUNTIME_DIR: home,
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    ...extra,
  };
}

async function w3c(base, method, url, body) {
  const res = await fetch(base + url, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  if (!res.ok || json.value?.error) throw new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
  return json.value;
}

// One launcher under WebKitWebDriver. `binary` defaults to the built pellwick.
export async function startLauncher({ env, binary = PELLWICK }) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let driverLog = "";
  driver.stdout.on("data", (d) => (driverLog += d));
  driver.stderr.on("data", (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok, { timeout: 10000 });
  const session = await w3c(base, "POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const sid = session.sessionId;
  const s = `/session/${sid}`;
  const launcher = {
    sid,
    get driverLog() {
      return driverLog;
    },
    cmd: (method, url, body) => w3c(base, method, s + url, body),
    // Runs an async function body in the page; resolves with its value or rejects with its error.
    // The page draws its state once per animation frame: the body runs once the frame after
    // everything that happened before it is drawn (a hidden page draws nothing and is not waited for).
    async run(body, ...args) {
      const script = `const done = arguments[arguments.length - 1];
        new Promise((drawn) => {
          if (document.visibilityState === "hidden") return drawn();
          requestAnimationFrame(() => drawn());
          setTimeout(drawn, 3000);
        })
          .then(() => (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e instanceof Error ? e.message : String(e) }));`;
      const r = await w3c(base, "POST", s + "/execute/async", { script, args });
      if (r && "err" in r) {
        const e = new Error(String(r.err));
        e.pageError = r.err;
        throw e;
      }
      return r?.ok;
    },
    // The rejection text of a page call that must fail.
    async rejection(body, ...args) {
      try {
        await launcher.run(body, ...args);
      } catch (e) {
        if ("pageError" in e) return e.pageError;
        throw e;
      }
      throw new Error("the call did not fail");
    },
    async screenshot(name) {
      const png = Buffer.from(await w3c(base, "GET", s + "/screenshot"), "base64");
      const file = path.join(ARTIFACTS, `${name}.png`);
      writeFileSync(file, png);
      return file;
    },
    async ready() {
      await waitFor("the page", () => launcher.run("return document.readyState === 'complete' && !!window.__pellwick;"));
    },
    // Ends the session: the driver closes the window, which ends the launcher.
    async quit() {
      try {
        await w3c(base, "DELETE", s);
      } catch {}
      await sleep(200);
      driver.kill("SIGTERM");
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once("exit", r)));
    },
  };
  return launcher;
}

// The X windows named `title`: [{id, width, height}].
export function xWindows(display, title) {
  const out = execFileSync("xwininfo", ["-root", "-tree", "-display", display], { encoding: "utf8" });
  const found = [];
  for (const line of out.split("\n")) {
    const m = /^\s*(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)\+/.exec(line);
    if (m && m[2] === title) found.push({ id: m[1], width: Number(m[3]), height: Number(m[4]) });
  }
  return found;
}

// A picture of one X window, kept as an artefact.
export function windowShot(display, id, name) {
  const file = path.join(ARTIFACTS, `${name}.png`);
  execFileSync("import", ["-display", display, "-window", id, file]);
  return file;
}

export function readLines(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}
