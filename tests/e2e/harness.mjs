// The end-to-end harness: a private X server, WebKitWebDriver driving the real `pellwick`, a
// plain client of the W3C WebDriver protocol, and helpers to look at the window.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, existsSync, readFileSync, readdirSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD = process.env.PW_BUILD_DIR ?? path.join(ROOT, "build");
export const PELLWICK = path.join(BUILD, "bin", "pellwick");
export const ARTIFACTS = process.env.PW_E2E_ARTIFACTS ?? path.join(ROOT, "tests", "e2e", "artifacts");
mkdirSync(ARTIFACTS, { recursive: true });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A pause that ends at the time `at` (a `Date.now()` value); none when that time is past. It is
 *  for the tests that show something does not happen: the time is when it would have come. */
export const until = (at) => sleep(Math.max(0, at - Date.now()));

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

/** One W3C WebDriver call to the driver at `base`; resolves with the answer's value. */
export async function w3c(base, method, url, body) {
  const res = await fetch(base + url, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  if (!res.ok || json.value?.error) throw new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
  return json.value;
}

/** The running processes whose parent is `pid` (ended ones not yet reaped left out): [{pid, name}]. */
export function childProcesses(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const [state, ppid] = stat.slice(close + 2).split(" ");
      if (state !== "Z" && Number(ppid) === pid) found.push({ pid: Number(entry), name: stat.slice(stat.indexOf("(") + 1, close) });
    } catch {}
  }
  return found;
}

const ended = (proc) => new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once("exit", r)));

async function startDriver(env, args = []) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", ...args], { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  driver.stdout.on("data", (d) => (log += d));
  driver.stderr.on("data", (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok, { timeout: 10000 }).catch((e) => {
    driver.kill("SIGTERM");
    throw e;
  });
  return { driver, base, log: () => log };
}

/**
 * One launcher in a WebDriver session. `binary` defaults to the built pellwick.
 *
 * By default the driver starts the launcher and the session ends with it. With `attach`, the
 * launcher is started here with the engine's inspector server on a loopback port and the driver
 * attaches to it (`--target`): the driver ends its session when the page's web process dies, and
 * `reattach()` then opens a new session on the same window.
 */
export async function startLauncher({ env, binary = PELLWICK, attach = false }) {
  let proc = null;
  let driverArgs = [];
  if (attach) {
    const inspector = await freePort();
    proc = spawn(binary, ["--automation"], { env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }, stdio: "ignore" });
    driverArgs = [`--target=127.0.0.1:${inspector}`];
  }
  let driver, base, log, open, sid;
  const capabilities = attach ? { alwaysMatch: {} } : { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } };
  try {
    ({ driver, base, log } = await startDriver(env, driverArgs));
    open = async () => (await w3c(base, "POST", "/session", { capabilities })).sessionId;
    // The launcher started here needs a moment to serve its inspector.
    sid = attach ? await waitFor("a session on the window", () => open(), { timeout: 15000, interval: 300 }) : await open();
  } catch (e) {
    for (const p of [driver, proc]) p?.kill("SIGTERM");
    throw e;
  }
  const call = (method, url, body) => w3c(base, method, `/session/${sid}${url}`, body);
  const launcher = {
    get sid() {
      return sid;
    },
    /** The launcher's process when it was started here (`attach`), else null. */
    process: proc,
    get driverLog() {
      return log();
    },
    cmd: call,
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
      const r = await call("POST", "/execute/async", { script, args });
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
    // The launcher's window as X shows it (the whole screen when no window has its title): the
    // driver's own screenshot did not come back from a window painted without compositing (seen
    // with the loadout window open; the call ran into its 300 s limit).
    async screenshot(name) {
      const [shown] = xWindows(env.DISPLAY, "Pellwick Launcher");
      return windowShot(env.DISPLAY, shown?.id ?? "root", name);
    },
    async ready() {
      await waitFor("the page", () => launcher.run("return document.readyState === 'complete' && !!window.__pellwick;"));
    },
    /** Ends this session and opens a new one on the same window (`attach` only). */
    async reattach() {
      await call("DELETE", "").catch(() => {});
      sid = await waitFor("a new session on the window", () => open(), { timeout: 15000, interval: 300 });
    },
    // Ends the session and the launcher: the driver closes the window it started; a launcher
    // started here is ended here.
    async quit() {
      await call("DELETE", "").catch(() => {});
      if (proc) {
        if (proc.exitCode === null) proc.kill("SIGTERM");
        await ended(proc);
      } else {
        await waitFor("the launcher to end", () => childProcesses(driver.pid).length === 0, { timeout: 5000 }).catch(() => {});
      }
      driver.kill("SIGTERM");
      await ended(driver);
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

/**
 * The set-up of a test file, run at its first test that runs (hand it to `beforeEach`): a file
 * none of whose tests is chosen by name (`--test-name-pattern`) starts no launcher and no server.
 * Every later test shares the first one's outcome, a failed start too.
 */
export function firstTest(setUp) {
  let started = null;
  return () => (started ??= setUp());
}

/** The pixels of a picture file: {width, height, rgb} with three bytes a pixel, row by row. */
export function readPixels(file) {
  const ppm = execFileSync("convert", [file, "-depth", "8", "ppm:-"], { maxBuffer: 64 << 20 });
  // "P6", width, height and the largest value, each after white space, then one byte of it.
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(ppm.subarray(0, 64).toString("latin1"));
  if (!header || header[3] !== "255") throw new Error(`${file}: not an 8-bit picture`);
  const [width, height] = [Number(header[1]), Number(header[2])];
  return { width, height, rgb: ppm.subarray(header[0].length, header[0].length + width * height * 3) };
}

/**
 * How sharp the picture is outside the box `skip` ({x, y, width, height}, in its pixels): the
 * mean step of brightness to the right and downwards, over the spread (standard deviation) of the
 * brightness there. A veil that darkens evenly leaves it as it was; a blur lowers it.
 */
export function edgeStrength({ width, height, rgb }, skip) {
  const luma = new Float64Array(width * height);
  for (let i = 0; i < width * height; i++) luma[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
  const inSkip = (x, y) => x >= skip.x && x < skip.x + skip.width && y >= skip.y && y < skip.y + skip.height;
  let n = 0, sum = 0, squares = 0, steps = 0;
  for (let y = 0; y < height - 1; y++)
    for (let x = 0; x < width - 1; x++) {
      if (inSkip(x, y) || inSkip(x + 1, y) || inSkip(x, y + 1)) continue;
      const v = luma[y * width + x];
      n++;
      sum += v;
      squares += v * v;
      steps += Math.abs(luma[y * width + x + 1] - v) + Math.abs(luma[(y + 1) * width + x] - v);
    }
  const spread = Math.sqrt(Math.max(0, squares / n - (sum / n) ** 2));
  return spread > 0 ? steps / n / spread : 0;
}
