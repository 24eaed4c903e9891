// The demo as a newcomer plays it: the fake backend and update server started as scripts/run.sh
// starts them (their own defaults, nothing canned or planted), the real window, and only what a
// player does: sign in with a name of their own, Manage Files -> Download into an empty folder,
// Join Queue, the found match with its countdown and launch, the game reported running, and the
// backend's post-launch check answered with no tampering. Then the chat echo and an invitation
// an online friend accepts.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { ROOT, BUILD, waitFor, readLines, firstTest } from "./harness.mjs";
import { clickCss, picture, typeInto } from "./ui-actions.mjs";
import { startSession } from "./session.mjs";

const NAME = "Robin";
const GAME_LOG = "Vaded-Iredad/Binaries/Win64/Realm-command-line.log";
const ENTER = "\uE007";

let s, home, env, app, backendUrl;
const servers = [];

// One of the tools as its own process, as scripts/start-launcher.sh runs it (on a free port
// here); resolves with the address it prints once it listens.
function startTool(script, pattern) {
  const proc = spawn("node", [path.join(ROOT, "tools", script), "--host", "127.0.0.1", "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  servers.push(proc);
  return new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = pattern.exec(out);
      if (m) resolve(m[1]);
    });
    proc.once("exit", (code) => reject(new Error(`${script} ended (${code}) before it listened: ${out}`)));
  });
}

const run = (body, ...args) => app.run(body, ...args);
const text = (css) => run("const el = document.querySelector(arguments[0]); return el ? el.textContent.replace(/\\s+/g, ' ').trim() : null;", css);
const shown = (css) => run("const el = document.querySelector(arguments[0]); return !!el && el.getClientRects().length > 0;", css);
const isOpen = (id) => run("return !!document.getElementById(arguments[0])?.open;", id);
const click = (css) => clickCss(app, css);
const type = (css, value) => typeInto(app, css, value);
const requests = async (p) => (await (await fetch(backendUrl.replace("/api", "/__control/requests"))).json()).filter((r) => r.path === `/api${p}`);

const installDir = () => path.join(home, "Games/Pellwick/1.0.0");
// The started game's own record: its pid, its arguments and how it ended.
function gameRecord() {
  const file = path.join(installDir(), GAME_LOG);
  if (!existsSync(file)) return null;
  const lines = readFileSync(file, "utf8").split("\n").filter(Boolean);
  return {
    pid: Number(lines.find((l) => l.startsWith("pid "))?.slice(4)),
    args: lines.filter((l) => l.startsWith("arg ")).map((l) => l.slice(4)),
    ended: lines.find((l) => l.startsWith("ended: "))?.slice(7) ?? null,
  };
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

beforeEach(firstTest(async () => {
  backendUrl = await startTool("fake-backend.mjs", /fake backend on (http:\/\/\S+\/api)/);
  const updatesUrl = await startTool("fake-update-server.mjs", /fake update server on (http:\/\/\S+?) /);
  // Native dialogs are recorded, so the test can tell that none was shown.
  s = await startSession("demo", { backend: false, env: { API_BASE_URL: backendUrl, PELLWICK_UPDATE_URL: updatesUrl, PELLWICK_LAUNCHER_UPDATE_HOST: updatesUrl } });
  ({ home, env, app } = s);
}));

after(async () => {
  // The servers end in every case, also after a session that never started, or this file's
  // process would wait for them.
  try {
    const game = home ? gameRecord() : null;
    if (game?.pid && alive(game.pid)) process.kill(game.pid, "SIGKILL");
    await s?.stop();
  } finally {
    for (const p of servers) p.kill("SIGTERM");
  }
});

/**
 * What a newcomer does first: signs in with a name of the player's own, agrees to the demo's
 * first-time notice and downloads the demo game through Manage Files. Done once for the file; a
 * test that needs the game (the queue rows show with it) starts here when no test before did.
 */
let installed = false;
async function signInAndDownload() {
  assert.equal(existsSync(path.join(home, "Games")), false, "no game folder yet");

  // Sign in with a name of the player's own; the demo's first-time notice is agreed to.
  await type("#login-username", NAME);
  await type("#login-password", "any password");
  await click("#login-submit");
  await waitFor("the main screen", () => shown("#app-container"));
  await waitFor("the disclaimer", () => isOpen("disclaimer-dialog"));
  await click("#disclaimer-agree-button");
  await waitFor("the loadout panel", async () => (await text("#loadout-username")) === NAME);
  await waitFor("the files notice", async () => (await text("#play-tab-content")) === "Game files not ready Please verify and download game files to continue.");

  // Manage Files -> Download into the empty default folder.
  await click("#manage-files-button");
  await waitFor("the download button", async () => (await text("#verify-files-button")) === "Download v1.0.0");
  await click("#verify-files-button");
  await waitFor("the installed game", async () => (await text("#download-status")) === "Game is up to date! v1.0.0", { timeout: 30000 });
  await picture(app, "demo-installed");
  await click("#close-game-files-button");
  installed = true;
}

test("a newcomer signs in, downloads the demo game, joins a queue and the match starts the game", async () => {
  await signInAndDownload();

  // The demo's queues, the dev-only one hidden.
  await waitFor("the queues", async () => (await run("return document.querySelectorAll('.queue-row').length;")) === 3);
  assert.deepEqual(await run("return [...document.querySelectorAll('.queue-row .queue-name')].map((e) => e.textContent.trim());"), [
    "Solo Arena",
    "Duo Skirmish",
    "Squad Battle",
  ]);
  await picture(app, "demo-queues");

  // The outcome events of the launch, as the page receives them.
  await run(`window.__demoEvents = [];
    for (const name of ["game-launch-success", "game-launch-failed"])
      await window.__pellwick.listen(name, (e) => window.__demoEvents.push([name, e.payload]));`);
  await click('.queue-row[data-queue-id="1"] button[data-action="start"]');
  await waitFor("the searching row", async () => (await run("return document.querySelector('.queue-row[data-queue-id=\"1\"]').dataset.rowState;")) === "own-searching");
  assert.deepEqual((await requests("/queue/join")).map((r) => r.body), [{ username: NAME, queue_id: 1 }]);
  await waitFor("the found match", async () => (await text("#match-status-banner-container")) === "MATCH READY! Preparing to launch in a few seconds...", { timeout: 15000 });
  await picture(app, "demo-match-ready");
  await waitFor("the launch dialog", () => isOpen("pre-launch-verify-dialog"), { timeout: 10000 });

  // The game starts with the match's address and the player's name, and is reported running.
  const game = await waitFor("the game's record", () => gameRecord()?.args.length === 6 && gameRecord(), { timeout: 10000 });
  assert.match(game.args[0], new RegExp(`^127\\.0\\.0\\.1\\?custom_name=${NAME}\\?partyid=solo_${NAME}\\?classid=\\d+\\?`));
  assert.deepEqual(game.args.slice(1), ["resx=1920", "resy=1080", "-seekfreeloadingpcconsole", "-nohomedir", "-port=7777"]);
  const events = await waitFor("the launch's outcome", async () => {
    const e = await run("return window.__demoEvents;");
    return e.length > 0 && e;
  }, { timeout: 15000 });
  assert.deepEqual(events, [["game-launch-success", ""]]);
  assert.ok(alive(game.pid), "the game runs");
  await waitFor("the closed launch dialog", async () => !(await isOpen("pre-launch-verify-dialog")));
  const log = readFileSync(path.join(BUILD, "bin", "launcher_error.log"), "utf8");
  assert.ok(log.includes(`[Launch] Game process spawned with PID: ${game.pid}\n`), "the launcher's log names the game");

  // The backend's check of the running match: the files verify and nothing was tampered with,
  // neither the run bit the launch set nor the game's own log.
  await waitFor("the post-launch check", () => isOpen("pre-launch-verify-dialog"), { timeout: 30000 });
  assert.equal(await text("#pre-launch-title"), "Post-Launch File Check");
  const [confirmed] = await waitFor("the confirmation", async () => {
    const r = await requests("/server/confirm_verification");
    return r.length > 0 && r;
  }, { timeout: 30000 });
  assert.deepEqual(confirmed.body, { instance_id: "demo-match-1", tampering_detected: false, username: NAME });
  assert.deepEqual(await requests("/server/report_verification_failure"), []);
  await waitFor("the closed check dialog", async () => !(await isOpen("pre-launch-verify-dialog")), { timeout: 10000 });
  assert.deepEqual(readLines(env.PELLWICK_DIALOG_LOG), [], "no native dialog was shown");

  // The game ends cleanly when asked to.
  process.kill(game.pid, "SIGTERM");
  await waitFor("the game's end", () => !alive(game.pid) && gameRecord().ended);
  assert.equal(gameRecord().ended, "SIGTERM");
});

test("a chat message is echoed to its channel and an online friend accepts a party invitation", async () => {
  if (!installed) await signInAndDownload();
  await click('[data-social-view="friends"]');
  await waitFor("the friends", async () => (await run("return document.querySelectorAll('.friend-row').length;")) === 3);
  assert.match(await text("#social-content"), /Ada.*Brook.*Cato/);
  assert.equal(await run("return document.querySelectorAll('.friend-row [title=\"Online\"]').length;"), 2);

  await click('[data-social-view="chat"]');
  await type("#chat-input", `hello <b>everyone</b>${ENTER}`);
  await waitFor("the echoed message", async () => /Robin:.*hello <b>everyone<\/b>/.test(await text("#chat-messages-content")));
  assert.deepEqual((await requests("/chat/send")).map((r) => r.body), [{ sender_username: NAME, channel: "global", message: "hello <b>everyone</b>" }]);

  await click('[data-social-view="party"]');
  await type("#party-invite-input", `Ada${ENTER}`);
  await waitFor("the party of two", async () => (await run("return [...document.querySelectorAll('.party-member')].map((e) => e.textContent.trim());")).length === 2, { timeout: 5000 });
  assert.match(await text("#social-content"), /Ada/);
  await waitFor("the leader's rows", async () => (await run("return document.querySelector('.queue-row[data-queue-id=\"1\"]').dataset.rowState;")) === "party-start");
  await picture(app, "demo-party");
});
