// The play hub in the real window against the fake backend and update server, with the demo
// game installed for real (its executable is a script that records its arguments): the queue
// rows, joining and leaving, the launcher update check before a join, the found match with its
// countdown and launch, spectate and reconnect, the post-launch file check, and what a logout or
// a lost connection stops. Each test brings what it needs (the game installed, the player signed
// in), so any one of them runs alone by name.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { waitFor, readLines, until, firstTest } from "./harness.mjs";
import { clickCss, countSocketMessages, picture as shot, socketMessages, typeInto } from "./ui-actions.mjs";
import { startSession } from "./session.mjs";
import { backendControls, installGame, signedInReply } from "./fixtures.mjs";

// The game: records every start ("---", its pid, its arguments), then runs for a while, or ends
// at once while the file "game-exits-at-once" exists in the player's home.
const GAME = `#!/bin/sh
{ printf '%s\\n' "---" "$$"; for a in "$@"; do printf '%s\\n' "$a"; done; } >> "$HOME/game-launches.txt"
[ -e "$HOME/game-exits-at-once" ] && exit 3
exec sleep 40
`;
const EXE = "Vaded-Iredad/Binaries/Win64/Realm.exe";
const ARENA = "Vaded-Iredad/RealmGame/CookedPCConsole/Maps/Arena.upk";
const QUEUES = [
  { id: 1, name: "Solo <b>Arena</b> & <i>friends</i>", is_dev_only: false },
  { id: 2, name: "Duo", is_dev_only: false },
  { id: 3, name: "Dev Lab", is_dev_only: true },
];
const SIGNED_IN = signedInReply();
// The match countdown, and the time a countdown's end takes at most to open the launch dialog and
// start the game.
const COUNTDOWN_MS = 5000;
const LAUNCH_MS = 1000;

let s, backend, updates, home, env, app, version, versionDir;

const control = (what, body) => backendControls(backend).control(what, body);
const route = (...a) => backendControls(backend).route(...a);
const requests = (p) => backendControls(backend).requests(p);
const push = (message) => control("send", { user: "tester", message });
const sequence = (steps) => control("sequence", { user: "tester", steps });
const setLauncherUpdate = (manifest) => fetch(`${updates.url}/__control/update`, { method: "POST", body: JSON.stringify({ manifest }) });

const run = (body, ...args) => app.run(body, ...args);
const text = (selector) => run("const el = document.querySelector(arguments[0]); return el ? el.textContent.replace(/\\s+/g, ' ').trim() : null;", selector);
const visible = (selector) =>
  run("const el = document.querySelector(arguments[0]); return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';", selector);
const dialogOpen = (id) => run("return document.getElementById(arguments[0]).open;", id);
const rowState = (queueId) => run("const r = document.querySelector(`.queue-row[data-queue-id=\"${arguments[0]}\"]`); return r ? r.dataset.rowState : null;", queueId);
const dialogs = (title) => readLines(env.PELLWICK_DIALOG_LOG).filter((d) => !title || d.title === title);

const click = (selector) => clickCss(app, selector);
const pressEscape = (selector) => typeInto(app, selector, "\uE00C");
const picture = (name) => shot(app, name);

// Every start of the game: [{pid, args}].
function launches() {
  if (!home) return [];
  const file = path.join(home, "game-launches.txt");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("---\n")
    .filter(Boolean)
    .map((block) => {
      const [pid, ...args] = block.trim().split("\n");
      return { pid: Number(pid), args };
    });
}

function stopGames() {
  for (const { pid } of launches())
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
}

const url = (o) =>
  `${o.ip}?custom_name=tester?partyid=${o.party ?? "solo_tester"}?classid=2285?skinid=14173?headid=23274?mountid=12616?contrailid=23383` +
  `?mapmarkerid=24069?voicepackid=23303?fillmyteam=${o.bots}${o.reconnect ? "?reconnecting=true" : ""}`;

async function signIn(reply = SIGNED_IN) {
  await route("POST", "/auth/login", reply);
  await run(
    `document.getElementById("login-username").value = "tester";
     document.getElementById("login-password").value = "pw";
     document.getElementById("login-submit").click();`,
  );
  await waitFor("the main screen", () => visible("#app-container"));
  await waitFor("the socket", async () => (await control("sockets")).some((s) => s.user === "tester" && s.open));
}

/** Signs in unless the main screen shows already. */
async function signedIn() {
  if (!(await visible("#app-container"))) await signIn();
}

/**
 * Installs the demo game through the launcher's own download, once for the file, with what the
 * player's system adds: the executable bit, and the two INI files the game keeps beside the
 * published ones (the launcher writes into them at each launch). Resolves with the download's
 * result; the sign-in after it finds the files valid.
 */
let installed = null;
function gameInstalled() {
  installed ??= (async () => {
    const result = await installGame(app);
    assert.match(result.last, /Installation complete!/);
    version = result.version;
    versionDir = path.join(result.installPath, version);
    chmodSync(path.join(versionDir, EXE), 0o755);
    const config = path.join(versionDir, "Vaded-Iredad/RealmGame/Config");
    mkdirSync(config, { recursive: true });
    writeFileSync(path.join(config, "DefaultGame.ini"), "[Engine.GameInfo]\r\nMaxPlayers=32\r\n");
    writeFileSync(path.join(config, "RealmGame.ini"), "[TgGame.TgClientSettings]\r\nMasterVolume=1.0\r\n");
    return result;
  })();
  return installed;
}

/** The hub as most tests start from: the game installed (before the sign-in, which checks it), and signed in. */
async function hubWithGame() {
  await gameInstalled();
  await signedIn();
}

const SPECTATE = {
  type: "SpectateMatchUpdate",
  payload: { matches: [{ queue_id: 1, queue_name: "Solo <b>Arena</b>", players_remaining: 6, spectator_count: 2, elapsed_seconds: 125, server_ip: "127.0.0.1", server_port: 7003 }] },
};

async function signOut() {
  await click("#logout-button");
  await waitFor("the sign-in screen", () => visible("#auth-container"));
}

// Joins queue 1 through its button and waits for the searching row.
async function joinQueue(queueId = 1) {
  await click(`.queue-row[data-queue-id="${queueId}"] button[data-action="start"]`);
  await waitFor("the searching row", async () => (await rowState(queueId)) === "own-searching");
}

const foundStatus = (port, extra = {}) => ({
  type: "QueueStatusUpdate",
  payload: {
    status: { type: "Found", payload: { queue_id: 1, server_ip: "127.0.0.1", server_port: port } },
    players_in_queue: 8,
    is_in_match: true,
    can_join_match: false,
    can_spectate: false,
    ...extra,
  },
});

beforeEach(firstTest(async () => {
  s = await startSession("playhub", {
    updates: { files: { [EXE]: GAME } },
    env: ({ updates }) => ({ PELLWICK_UPDATE_URL: updates.url, PELLWICK_LAUNCHER_UPDATE_HOST: updates.url }),
    before: async (_env, started) => {
      backend = started.backend;
      await route("GET", "/queues", QUEUES);
      await route("GET", "/online-count", { online_players: 12 });
    },
    disclaimer: true,
  });
  ({ backend, updates, home, env, app } = s);
  await countSocketMessages(app);
}));

after(async () => {
  stopGames();
  await s?.stop();
});

test("without an installed game the hub says so, and a found match cannot launch", async () => {
  await signIn();
  await waitFor("the notice", async () => (await text("#play-tab-content")) === "Game files not ready Please verify and download game files to continue.");
  await picture("playhub-files-not-ready");
  await push(foundStatus(7777));
  await waitFor("the banner", async () => (await text("#match-status-banner-container")) === "MATCH READY! Preparing to launch in a few seconds...");
  const warning = await waitFor("the warning", () => dialogs("Cannot Launch")[0], { timeout: 9000 });
  assert.deepEqual([warning.kind, warning.message], ["warning", "Game files are not ready or loadout is incomplete."]);
  assert.equal(await dialogOpen("game-files-dialog"), true);
  assert.equal(await dialogOpen("pre-launch-verify-dialog"), false);
  await run("document.getElementById('game-files-dialog').close();");
  await signOut();
  assert.deepEqual(launches(), []);
});

test("the game installs through the launcher's own download", async () => {
  if (await visible("#app-container")) await signOut();
  await gameInstalled();
  assert.equal(await run("return (await window.__pellwick.invoke('check_for_game_updates')).status;"), "upToDate");
});

test("the hub shows the online count and the visible queues, names as text", async () => {
  await gameInstalled();
  await signedIn();
  await waitFor("the queue rows", async () => (await run("return document.querySelectorAll('.queue-row').length;")) === 2);
  assert.equal(await text("#online-count"), "12");
  assert.equal(await text("#play-hub-header"), "Queues 12 Players Online");
  assert.deepEqual(await run("return [...document.querySelectorAll('.queue-row')].map((r) => r.dataset.queueId);"), ["1", "2"]);
  assert.equal(await text('.queue-row[data-queue-id="1"] .queue-name'), QUEUES[0].name);
  assert.equal(await run("return document.querySelector('#play-tab-content b, #play-tab-content i');"), null);
  assert.equal(await text('.queue-row[data-queue-id="2"]'), "Duo Players in queue: 0 Join Queue");
  assert.deepEqual(await run("return [...document.querySelectorAll('#play-tabs-container button')].map((b) => [b.textContent.trim(), b.classList.contains('active')]);"), [
    ["Primary", true],
    ["Customs", false],
    ["Spectate", false],
  ]);
  // The count follows the backend; 0 reads "0".
  await push({ type: "OnlineCountUpdate", payload: { online_players: 0 } });
  await waitFor("0 players", async () => (await text("#online-count")) === "0");
  // A pushed count that is no number reads unknown, as the sign-in's own count does, and a long
  // one does not widen the page.
  for (const wrong of [{ n: 5 }, [1, 2], true, "9".repeat(300)]) {
    await push({ type: "OnlineCountUpdate", payload: { online_players: 1 } });
    await waitFor("1 player", async () => (await text("#online-count")) === "1");
    await push({ type: "OnlineCountUpdate", payload: { online_players: wrong } });
    await waitFor(`unknown for ${JSON.stringify(wrong).slice(0, 20)}`, async () => (await text("#online-count")) === "--");
    assert.equal(await run("return document.documentElement.scrollWidth <= window.innerWidth;"), true);
  }
  await push({ type: "OnlineCountUpdate", payload: { online_players: 57 } });
  await waitFor("57 players", async () => (await text("#online-count")) === "57");
  // Another queue's status: a forming match offers Quick Join, a server in preparation its progress,
  // and an idle status returns the row to the plain join row.
  await push({ type: "QueueStatusUpdate", payload: { status: { type: "Searching", payload: { queue_id: 2, status_message: "1 spot <left>" } }, players_in_queue: 5, can_join_match: true } });
  await waitFor("quick join", async () => (await rowState(2)) === "quick-join");
  assert.equal(await text('.queue-row[data-queue-id="2"]'), "Duo Quick Join 1 spot <left> Quick Join");
  await picture("playhub-queues");
  await push({ type: "QueueStatusUpdate", payload: { status: { type: "Spawning", payload: { queue_id: 2, percentage: 40 } }, players_in_queue: 5 } });
  await waitFor("preparing", async () => (await rowState(2)) === "preparing");
  assert.equal(await text('.queue-row[data-queue-id="2"]'), "Duo Preparing server... (40%) Preparing...");
  assert.equal(await run("return document.querySelector('.queue-row[data-queue-id=\"2\"] button').disabled;"), true);
  await push({ type: "QueueStatusUpdate", payload: { status: { type: "Searching", payload: { queue_id: 2 } }, players_in_queue: 0 } });
  await waitFor("the plain row", async () => (await rowState(2)) === "join-queue");

  // A party of two led by someone else: its members wait for the leader.
  const party = { id: "p-3", leader: "ann", members: [{ username: "ann", ready: true }, { username: "tester", ready: false }] };
  await push({ type: "PartyStateUpdate", payload: { party, invites: null } });
  await waitFor("waiting rows", async () => (await rowState(1)) === "party-waiting");
  assert.equal(await text('.queue-row[data-queue-id="2"]'), "Duo Players in queue: 0 Waiting for Leader");
  await push({ type: "PartyStateUpdate", payload: { party: null } });
  await waitFor("solo rows", async () => (await rowState(1)) === "join-queue");

  // Tabs: Customs, and Spectate, whose list arrives while Primary is shown.
  const taken = await socketMessages(app);
  await push(SPECTATE);
  // Once the page has the list (and has drawn the frame after it), it shows no row while Primary is shown.
  await waitFor("the list in the page", async () => (await socketMessages(app)) > taken);
  assert.equal(await run("return document.querySelectorAll('.spectate-row').length;"), 0);
  await click('#play-tabs-container button[data-view="customs"]');
  await waitFor("customs", async () => (await text("#play-tab-content")) === "Customs coming soon");
  await click('#play-tabs-container button[data-view="spectate"]');
  await waitFor("the spectate row", async () => (await text(".spectate-row")) === "Solo <b>Arena</b> 6 players 2 spectating 02:05 Spectate");
  await picture("playhub-spectate");
  await click('#play-tabs-container button[data-view="queues"]');
  await waitFor("the queues", async () => (await rowState(1)) === "join-queue");
});

test("Join Queue: the update check first, then the searching row with its clock, and Cancel", async () => {
  await hubWithGame();
  const joins = (await requests("/queue/join")).length;
  const leaves = (await requests("/queue/leave")).length;
  // An available launcher update stops the join with its message.
  await setLauncherUpdate({ version: "9.9.9", platforms: { "linux-x86_64": { url: `${updates.url}/launcher/next.tar.gz`, signature: "c2ln" } } });
  await click('.queue-row[data-queue-id="1"] button[data-action="start"]');
  const required = await waitFor("the update message", () => dialogs("Update Required")[0]);
  assert.deepEqual([required.kind, required.message], ["info", "A launcher update is required."]);
  // Then the update dialog runs; this package is not there, so it ends with its error and Escape closes it.
  await waitFor("the update's error", async () => (await text("#update-status-text"))?.startsWith("Update Error: "));
  await pressEscape("#update-dialog");
  await waitFor("the update dialog closed", async () => !(await dialogOpen("update-dialog")));
  // A failing check stops it too.
  await setLauncherUpdate(null);
  await click('.queue-row[data-queue-id="1"] button[data-action="start"]');
  const failed = await waitFor("the failure message", () => dialogs("Update Check Failed")[0]);
  assert.equal(failed.kind, "error");
  assert.match(failed.message, /^Could not check for updates: .+\.$/);
  assert.equal((await requests("/queue/join")).length, joins);
  assert.equal(await rowState(1), "join-queue");
  await setLauncherUpdate({ version: "0.0.1", platforms: {} });

  await joinQueue(1);
  assert.deepEqual((await requests("/queue/join")).slice(joins).map((r) => r.body), [{ username: "tester", queue_id: 1 }]);
  assert.equal(await text('.queue-row[data-queue-id="1"]'), `${QUEUES[0].name} Players queueing: 0 00:00 Cancel`);
  assert.equal(await run("return document.querySelector('.queue-row[data-queue-id=\"2\"] button').disabled;"), true);
  await waitFor("the clock", async () => (await text('.queue-row[data-queue-id="1"] .queue-time')) === "00:02", { timeout: 4000 });
  await push({ type: "QueueStatusUpdate", payload: { status: { type: "Searching", payload: { queue_id: 1 } }, players_in_queue: 4 } });
  await waitFor("the new count", async () => (await text('.queue-row[data-queue-id="1"] .queue-detail')) === "Players queueing: 4");
  await picture("playhub-searching");
  // Cancel returns the row even when leave_queue fails.
  await route("POST", "/queue/leave", null, { raw: "not json", status: 502 });
  await click('.queue-row[data-queue-id="1"] button[data-action="cancel"]');
  await waitFor("the join row", async () => (await rowState(1)) === "join-queue");
  assert.equal((await requests("/queue/leave")).length, leaves + 1);
  assert.equal(await run("return document.querySelector('.queue-row[data-queue-id=\"2\"] button').disabled;"), false);
  await route("POST", "/queue/leave", { success: true });

  // A server error: its text in a dialog, then the own queue is cleared.
  await joinQueue(1);
  await push({ type: "Error", payload: "Queue <b>closed</b> for maintenance" });
  const error = await waitFor("the server error", () => dialogs("Server Error")[0]);
  assert.deepEqual([error.kind, error.message], ["error", "Queue <b>closed</b> for maintenance"]);
  await waitFor("the join row", async () => (await rowState(1)) === "join-queue");
  assert.equal((await requests("/queue/leave")).length, leaves + 1, "the error leaves no queue on its own");
});

test("a found match counts down 5 s, starts the game with its arguments and closes the dialog on success", async () => {
  await hubWithGame();
  stopGames();
  const before = launches().length;
  const leaves = (await requests("/queue/leave")).length;
  await joinQueue(1);
  await sequence([
    { delay: 200, message: { type: "QueueStatusUpdate", payload: { status: { type: "Spawning", payload: { queue_id: 1, status_message: "Warming up", percentage: 40 } }, players_in_queue: 8 } } },
  ]);
  await waitFor("the own preparing row", async () => (await rowState(1)) === "own-spawning");
  assert.equal(await text('.queue-row[data-queue-id="1"] .queue-detail'), "Warming up (40%)");
  await picture("playhub-spawning");
  // The countdown is timed from the push: the page has the message no earlier, and a busy
  // machine may show the banner to the test well after the page drew it.
  const foundAt = Date.now();
  await push(foundStatus(7777));
  await waitFor("the banner", async () => (await text("#match-status-banner-container")) === "MATCH READY! Preparing to launch in a few seconds...");
  await picture("playhub-match-ready");
  // A second Found during the countdown starts no second one.
  await push(foundStatus(7777, { players_in_queue: 9 }));
  const secondAt = Date.now();
  await waitFor("the launch dialog", () => dialogOpen("pre-launch-verify-dialog"), { timeout: 8000 });
  const started = await waitFor("the game", () => launches()[before], { timeout: 5000 });
  const elapsed = Date.now() - foundAt;
  assert.ok(elapsed >= 4700, `launched after ${elapsed} ms`);
  assert.equal(await text("#pre-launch-title"), "Preparing Launch");
  await picture("playhub-prelaunch");
  assert.equal(started.args.length, 6);
  assert.deepEqual([started.args[0], ...started.args.slice(3)], [url({ ip: "127.0.0.1", bots: true }), "-seekfreeloadingpcconsole", "-nohomedir", "-port=7777"]);
  assert.match(started.args[1], /^resx=\d+$/);
  assert.match(started.args[2], /^resy=\d+$/);
  // 7 s after the start the game still runs: the dialog closes and the queue is reset.
  await waitFor("the dialog closed", async () => !(await dialogOpen("pre-launch-verify-dialog")), { timeout: 12000 });
  await waitFor("the join row", async () => (await rowState(1)) === "join-queue");
  assert.equal(await text("#match-status-banner-container"), "");
  // A second countdown, from the second Found, would have started the game again by now (the
  // pause is over long before, after the 7 s of the check).
  await until(secondAt + COUNTDOWN_MS + LAUNCH_MS);
  assert.equal(launches().length, before + 1);
  assert.equal((await requests("/queue/leave")).length, leaves, "a successful launch does not leave the queue");
});

test("the backend's file check: a good install is confirmed without a report, a changed file is reported", async () => {
  await hubWithGame();
  const confirms = (await requests("/server/confirm_verification")).length;
  const reports = (await requests("/server/report_verification_failure")).length;
  await push({ type: "TriggerVerificationCheck", payload: { instance_id: "inst-1" } });
  await waitFor("the check dialog", async () => (await dialogOpen("pre-launch-verify-dialog")) && (await text("#pre-launch-title")) === "Post-Launch File Check");
  await waitFor("the confirmation", async () => (await requests("/server/confirm_verification")).length === confirms + 1);
  await waitFor("the check's end", async () => (await text("#pre-launch-verification-status-text")) === "Verification Complete!");
  await waitFor("the dialog closed by itself", async () => !(await dialogOpen("pre-launch-verify-dialog")), { timeout: 5000 });
  assert.equal((await requests("/server/report_verification_failure")).length, reports);
  const confirmed = (await requests("/server/confirm_verification"))[confirms].body;
  assert.deepEqual([confirmed.username, confirmed.instance_id], ["tester", "inst-1"]);

  const arena = path.join(versionDir, ARENA);
  const original = readFileSync(arena);
  appendFileSync(arena, "changed");
  try {
    await push({ type: "TriggerVerificationCheck", payload: { instance_id: "inst-2" } });
    await waitFor("the report", async () => (await requests("/server/report_verification_failure")).length === reports + 1);
    await waitFor("the second confirmation", async () => (await requests("/server/confirm_verification")).length === confirms + 2);
    assert.deepEqual((await requests("/server/report_verification_failure"))[reports].body, { username: "tester", instance_id: "inst-2" });
    assert.equal((await requests("/server/confirm_verification"))[confirms + 1].body.instance_id, "inst-2");
    assert.equal(await text("#pre-launch-verification-status-text"), "Verification FAILED. Please repair files after the match.");
    const failedAt = Date.now();
    // Nothing runs any more: Close is offered and Escape closes.
    await waitFor("Close", () => visible("#pre-launch-close-button"));
    assert.equal(await visible("#pre-launch-error-text"), false);
    await picture("playhub-postlaunch-failed");
    // A passed check closes 3 s after its end; the failed one, ended before `failedAt`, stays.
    await until(failedAt + 3000 + 500);
    assert.equal(await dialogOpen("pre-launch-verify-dialog"), true, "a failed check does not close by itself");
    await pressEscape("#pre-launch-close-button");
    await waitFor("the dialog closed", async () => !(await dialogOpen("pre-launch-verify-dialog")));
  } finally {
    writeFileSync(arena, original);
  }
});

test("a game that ends at once: Launch Aborted with its text, and the queue is left", async () => {
  await hubWithGame();
  stopGames();
  writeFileSync(path.join(home, "game-exits-at-once"), "");
  const before = launches().length;
  const leaves = (await requests("/queue/leave")).length;
  await joinQueue(1);
  await push(foundStatus(7777));
  await waitFor("the game", () => launches().length === before + 1, { timeout: 9000 });
  await waitFor("the failure", async () => (await text("#pre-launch-title")) === "Launch Aborted", { timeout: 12000 });
  assert.equal(await text("#pre-launch-error-text"), "Game process terminated unexpectedly after launch.");
  assert.equal(await visible("#pre-launch-verification-status-container"), false);
  await waitFor("the queue left", async () => (await requests("/queue/leave")).length === leaves + 1);
  await waitFor("the join row", async () => (await rowState(1)) === "join-queue");
  const resetAt = Date.now();
  await picture("playhub-launch-aborted");
  // A countdown from the reset would have started the game by now: none may start.
  await until(resetAt + COUNTDOWN_MS + LAUNCH_MS);
  assert.equal(launches().length, before + 1, "no second countdown after the failure");
  await click("#pre-launch-close-button");
  await waitFor("the dialog closed", async () => !(await dialogOpen("pre-launch-verify-dialog")));
});

test("reconnect and spectate rows launch with their flags; their failures leave no queue", async () => {
  await hubWithGame();
  stopGames();
  // Every start of the game ends at once, and the spectate tab has its match.
  writeFileSync(path.join(home, "game-exits-at-once"), "");
  const taken = await socketMessages(app);
  await push(SPECTATE);
  await waitFor("the list in the page", async () => (await socketMessages(app)) > taken);
  const leaves = (await requests("/queue/leave")).length;
  await control("active-match", { user: "tester", match: { instance_id: "m-1", status: "Round 2 <live>", server_ip: "127.0.0.1", server_port: 7002, queue_id: 1 } });
  await waitFor("the reconnect row", () => visible(".queue-group .reconnect-row"), { timeout: 5000 });
  assert.equal(await text(".reconnect-row"), "Active Match (Round 2 <live>) Reconnect");
  assert.equal(await run("return document.querySelector('.queue-row[data-queue-id=\"1\"]').classList.contains('has-reconnects');"), true);
  await picture("playhub-reconnect");
  // The bots box is read at the launch.
  await click("#fill-bots-checkbox");
  const before = launches().length;
  await click('.reconnect-row button[data-action="reconnect"]');
  const reconnect = await waitFor("the reconnect start", () => launches()[before], { timeout: 5000 });
  assert.deepEqual([reconnect.args[0], reconnect.args.at(-1)], [url({ ip: "127.0.0.1", bots: false, reconnect: true }), "-port=7002"]);
  await waitFor("the failure", async () => (await text("#pre-launch-title")) === "Launch Aborted", { timeout: 12000 });
  await pressEscape("#pre-launch-close-button");
  await waitFor("the dialog closed", async () => !(await dialogOpen("pre-launch-verify-dialog")));
  await click("#fill-bots-checkbox");
  await control("active-match", { user: "tester", match: null });
  await waitFor("the reconnect row gone", async () => !(await visible(".reconnect-row")), { timeout: 5000 });

  await click('#play-tabs-container button[data-view="spectate"]');
  await click('.spectate-row button[data-action="spectate"]');
  const spectate = await waitFor("the spectate start", () => launches()[before + 1], { timeout: 5000 });
  assert.deepEqual([spectate.args[0], spectate.args.at(-1)], [url({ ip: "127.0.0.1", bots: false }), "-port=7003"]);
  await waitFor("the failure", async () => (await text("#pre-launch-title")) === "Launch Aborted", { timeout: 12000 });
  await click("#pre-launch-close-button");
  assert.equal((await requests("/queue/leave")).length, leaves);
  await click('#play-tabs-container button[data-view="queues"]');
  rmSync(path.join(home, "game-exits-at-once"));
});

test("logout stops a running countdown; a lost connection too, without leaving the party", async () => {
  await hubWithGame();
  stopGames();
  const before = launches().length;
  await joinQueue(1);
  await push(foundStatus(7777));
  await waitFor("the banner", async () => (await text("#match-status-banner-container")) !== "");
  const countdownAt = Date.now();
  await signOut();
  // The countdown would have started the game by now.
  await until(countdownAt + COUNTDOWN_MS + LAUNCH_MS);
  assert.equal(launches().length, before, "nothing launched over the sign-in screen");
  assert.equal(await dialogOpen("pre-launch-verify-dialog"), false);

  // A developer in a party of two, leading it: every queue, each with Start Queue.
  const party = { id: "p-7", leader: "tester", members: [{ username: "tester", ready: true }, { username: "ann", ready: false }] };
  await signIn({ ...SIGNED_IN, is_dev: true, initial_party_state: { party, invites: [] } });
  await waitFor("three rows", async () => (await run("return document.querySelectorAll('.queue-row').length;")) === 3);
  assert.deepEqual(await run("return [...document.querySelectorAll('.queue-row')].map((r) => r.dataset.rowState);"), ["party-start", "party-start", "party-start"]);
  assert.equal(await text('.queue-row[data-queue-id="3"]'), "Dev Lab Players in queue: 0 Start Queue");
  // The party leader's start is a join; the backend tells the members.
  await push({ type: "PartyQueueUpdate", payload: { action: "started", queue_id: 2 } });
  await waitFor("the adopted queue", async () => (await rowState(2)) === "own-searching");
  await push(foundStatus(7777, { status: { type: "Found", payload: { queue_id: 2, server_ip: "127.0.0.1", server_port: 7777 } } }));
  await waitFor("the banner", async () => (await text("#match-status-banner-container")) !== "");
  const secondCountdownAt = Date.now();
  await control("close", { user: "tester" });
  await waitFor("the sign-in screen", () => visible("#auth-container"));
  const lost = await waitFor("the dialog", () => dialogs("Disconnected")[0]);
  assert.deepEqual([lost.kind, lost.message], ["error", "Connection lost."]);
  assert.equal((await requests("/party/tester/leave")).length, 0);
  // The countdown would have started the game by now.
  await until(secondCountdownAt + COUNTDOWN_MS + LAUNCH_MS);
  assert.equal(launches().length, before, "nothing launched after the connection was lost");

  // A clean close reads "Disconnected.".
  await signIn();
  await control("close", { user: "tester", code: 1000 });
  await waitFor("the sign-in screen", () => visible("#auth-container"));
  await waitFor("the second dialog", () => dialogs("Disconnected").length === 2);
  assert.equal(dialogs("Disconnected")[1].message, "Disconnected.");
});
