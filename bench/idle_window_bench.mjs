#!/usr/bin/env node
// What the launcher's window costs while nobody uses it: the CPU time the launcher and its web
// processes use over a fixed interval (from /proc), under a private Xvfb, against the fake backend.
//
//   node bench/idle_window_bench.mjs [--settle 30] [--interval 10] [--runs 3] [--no-peers]
//
// States of the launcher (driven through WebKitWebDriver, whose own CPU is not counted):
//   sign-in, idle       the sign-in screen, `--settle` seconds after start-up with no input
//   sign-in, in use     the sign-in screen while the pointer moves over it every 2 s
//   signed-in, idle     the main screen after a sign-in, settled
//   minimised           the sign-in screen with the window minimised (unmapped: no window manager)
// Peers, side by side: WebKitGTK's own MiniBrowser on a blank page and on a page with one thin
// line rising (the least a running animation can cost in this engine on this display).
//
// Figures are per cent of one core (100 = one core busy), the median of `--runs` intervals, with
// the X server's share beside them. The machine's other load changes them; compare rows of one run.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBackend } from "../tools/fake-backend.mjs";
import { launcherEnv, playerHome, sleep, startLauncher, startXvfb, waitFor } from "../tests/e2e/harness.mjs";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const TICKS_PER_S = 100; // USER_HZ on Linux

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const SETTLE_S = option("settle", 30);
const INTERVAL_S = option("interval", 10);
const RUNS = option("runs", 3);
const PEERS = !process.argv.includes("--no-peers");

// ---- /proc ----

function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    const close = stat.lastIndexOf(")");
    const fields = stat.slice(close + 2).split(" ");
    table.set(Number(name), {
      comm: stat.slice(stat.indexOf("(") + 1, close),
      ppid: Number(fields[1]),
      ticks: Number(fields[11]) + Number(fields[12]), // utime + stime
    });
  }
  return table;
}

function descendants(table, root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, p] of table) if (p.ppid === out[i]) out.push(pid);
  return out.filter((pid) => table.has(pid));
}

function findChild(table, parent, comm) {
  for (const pid of descendants(table, parent)) if (table.get(pid).comm === comm) return pid;
  return null;
}

// CPU of the process tree under `root` (and of `xserver`) over `seconds`, in per cent of one core.
async function cpuOver(root, xserver, seconds, during = async () => sleep(seconds * 1000)) {
  const before = processTable();
  const started = Date.now();
  await during();
  const after = processTable();
  const wall = (Date.now() - started) / 1000;
  const used = (pid) => (after.get(pid)?.ticks ?? 0) - (before.get(pid)?.ticks ?? 0);
  const perProcess = {};
  let total = 0;
  for (const pid of descendants(after, root)) {
    const t = used(pid);
    total += t;
    const name = after.get(pid).comm;
    perProcess[name] = (perProcess[name] ?? 0) + t;
  }
  const pct = (t) => (100 * t) / TICKS_PER_S / wall;
  return { total: pct(total), x: pct(used(xserver)), perProcess: Object.fromEntries(Object.entries(perProcess).map(([k, v]) => [k, pct(v)])) };
}

async function measure(label, root, xserver, during) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await cpuOver(root, xserver, INTERVAL_S, during));
  runs.sort((a, b) => a.total - b.total);
  const m = runs[Math.floor(runs.length / 2)];
  const parts = Object.entries(m.perProcess)
    .filter(([, v]) => v >= 0.05)
    .map(([k, v]) => `${k} ${v.toFixed(1)}`)
    .join(", ");
  const spread = `${runs[0].total.toFixed(1)}..${runs.at(-1).total.toFixed(1)}`;
  console.log(`${label.padEnd(34)} ${m.total.toFixed(1).padStart(7)} ${spread.padStart(13)} ${m.x.toFixed(1).padStart(7)}   ${parts}`);
}

// ---- the launcher ----

async function benchLauncher(x) {
  const backend = await startBackend();
  const home = playerHome("bench");
  const env = launcherEnv(x.display, home, {
    API_BASE_URL: backend.url,
    PELLWICK_DIALOG_SCRIPT: path.join(home, "dialog-answers.jsonl"),
    PELLWICK_DIALOG_LOG: path.join(home, "dialogs.jsonl"),
  });
  const app = await startLauncher({ env });
  try {
    await app.ready();
    await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"), { timeout: 60000 });
    const launcher = findChild(processTable(), process.pid, "pellwick");
    if (!launcher) throw new Error("the launcher's process was not found");
    const settle = () => sleep(SETTLE_S * 1000);
    const moveEvery2s = async () => {
      const end = Date.now() + INTERVAL_S * 1000;
      for (let i = 0; Date.now() < end; i++) {
        await app.cmd("POST", "/actions", {
          actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: 200 + (i % 2) * 40, y: 300, origin: "viewport", duration: 0 }] }],
        });
        await sleep(Math.min(2000, Math.max(0, end - Date.now())));
      }
    };

    await settle();
    await measure("sign-in, idle", launcher, x.pid);
    await measure("sign-in, in use", launcher, x.pid, moveEvery2s);

    await app.run(`localStorage.setItem("disclaimer_agreed_v1", "true");
      document.getElementById("login-username").value = "tester";
      document.getElementById("login-password").value = "bench";
      document.getElementById("login-submit").click();`);
    await waitFor("the main screen", () => app.run("return getComputedStyle(document.getElementById('app-container')).display !== 'none';"));
    await settle();
    await measure("signed-in, idle", launcher, x.pid);

    await app.run("document.getElementById('logout-button').click();");
    await waitFor("the sign-in screen", () => app.run("return getComputedStyle(document.getElementById('auth-container')).display !== 'none';"));
    await app.cmd("POST", "/window/minimize", {});
    await waitFor("the page hidden", () => app.run("return document.visibilityState === 'hidden';"));
    await settle();
    await measure("minimised", launcher, x.pid);
  } finally {
    await app.quit();
    await backend.close();
  }
}

// ---- peers ----

const PEER_PAGES = {
  blank: `<!doctype html><body style="margin:0;background:#130a1f"></body>`,
  "one rising line": `<!doctype html><body style="margin:0;background:#130a1f;height:100vh;overflow:hidden">
    <div style="position:absolute;left:50%;bottom:-40vh;width:1px;height:35vh;background:#fbbf24;animation:r 12s linear infinite"></div>
    <style>@keyframes r { to { transform: translateY(-150vh); } }</style></body>`,
};

async function benchPeers(x) {
  const dir = mkdtempSync(path.join(tmpdir(), "pellwick-bench-peer-"));
  for (const [name, html] of Object.entries(PEER_PAGES)) {
    const file = path.join(dir, `${name.replace(/\W+/g, "-")}.html`);
    writeFileSync(file, html);
    const home = playerHome("bench-peer");
    const browser = spawn(MINIBROWSER, [`file://${file}`], { env: launcherEnv(x.display, home), stdio: "ignore" });
    try {
      await sleep(SETTLE_S * 1000);
      await measure(`MiniBrowser, ${name}`, browser.pid, x.pid);
    } finally {
      browser.kill("SIGTERM");
      await new Promise((r) => (browser.exitCode !== null ? r() : browser.once("exit", r)));
    }
  }
}

const x = await startXvfb();
x.pid = findChild(processTable(), process.pid, "Xvfb");
try {
  console.log(`settle ${SETTLE_S} s, interval ${INTERVAL_S} s, median of ${RUNS}; per cent of one core`);
  console.log(`${"state".padEnd(34)} ${"total".padStart(7)} ${"range".padStart(13)} ${"Xvfb".padStart(7)}   per process`);
  await benchLauncher(x);
  if (PEERS) await benchPeers(x);
} finally {
  x.stop();
}
