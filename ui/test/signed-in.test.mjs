// The signed-in page's flows in Node, with the native side played by the test and fake timers:
// the post-login sequence, the session's end, the match-ready countdown and launch, the download,
// the component update and the post-launch check.
import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { fakeTimers, loadPage, plainReplies, settle, signedInPage as signedIn, signInReply, until } from "./fake-page.mjs";

const catalogue = {
  classes: [{ id: 2285, name: "Knight", skins: [{ id: 14173, name: "Plain" }] }],
  chickens: [{ id: 23274, name: "Hen" }],
  mounts: [{ id: 12616, name: "Horse" }],
  contrails: [{ id: 23383, name: "Smoke" }],
  map_markers: [{ id: 24069, name: "Pin" }],
};
const foundStatus = (port) => ({
  type: "QueueStatusUpdate",
  payload: { status: { type: "Found", payload: { queue_id: 1, server_ip: "127.0.0.1", server_port: port } }, players_in_queue: 2, is_in_match: true },
});

/** A page signed in as "Me" whose post-login sequence has run. */
const signedInPage = (t, extra = {}) => signedIn(t, { get_customization_data: () => catalogue, ...extra });

const count = (page, cmd) => page.called().filter((c) => c === cmd).length;


test("the post-login sequence goes on to the chat history and the presence whatever the catalogue's shape", async (t) => {
  fakeTimers(t);
  const catalogues = [
    ["an empty catalogue", {}],
    ["a wrong-typed catalogue", { classes: "nope", chickens: null }],
    ["lists of junk", { classes: [null, 3], chickens: ["x"], mounts: {}, contrails: 5, map_markers: [{ name: "no id" }] }],
  ];
  for (const [what, catalogue] of catalogues) {
    const page = await loadPage(plainReplies({ get_customization_data: () => catalogue }));
    localStorage.setItem("disclaimer_agreed_v1", "true");
    page.signIn("me", signInReply);
    await until(`${what}: the presence`, () => page.called().includes("update_discord_presence_in_lobby"));
    assert.ok(page.called().includes("get_chat_history"), `${what}: the chat history is loaded`);
    const s = page.getState();
    assert.deepEqual(s.customizationData, { classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] }, what);
    assert.deepEqual(s.queueList.map((q) => q.id), [1], `${what}: the queue list came with it`);
    assert.equal(s.onlinePlayers, 3, what);
    await page.logout();
    await settle();
  }
});

test("a logout ends the sign-in: its late replies are dropped and its timers stop", async (t) => {
  let answer;
  const page = await signedInPage(t, { get_chat_history: ({ channel }) => (channel === "global" ? [] : new Promise((resolve) => (answer = resolve))) });
  page.dispatch({ type: "social/action", action: "start-dm", name: "bob" });
  await until("the DM's history is asked for", () => count(page, "get_chat_history") >= 2);
  const polls = count(page, "check_for_reconnect");
  mock.timers.tick(4_000);
  await settle();
  assert.equal(count(page, "check_for_reconnect"), polls + 2, "the reconnect poll runs every 2 s");
  await page.logout();
  answer([{ channel: "dm:Me:bob", sender_username: "bob", sent_at: "2026-05-01T10:00:00Z", message: "late" }]);
  await settle();
  const s = page.getState();
  assert.deepEqual([s.isLoggedIn, s.chat.openChannels, s.chat.messages.size, s.ui.socialView], [false, ["global"], 0, "party"], "nothing of the ended sign-in came back");
  const after = count(page, "check_for_reconnect");
  mock.timers.tick(10_000);
  await settle();
  assert.equal(count(page, "check_for_reconnect"), after, "no poll after the logout");
  assert.equal(page.socket().closed, true);
});

/** Animation frames the test runs by hand: `run()` calls every frame asked for and not cancelled. */
function fakeFrames(t) {
  const waiting = new Map();
  let next = 0;
  globalThis.requestAnimationFrame = (fn) => (waiting.set(++next, fn), next);
  globalThis.cancelAnimationFrame = (id) => waiting.delete(id);
  t.after(() => {
    delete globalThis.requestAnimationFrame;
    delete globalThis.cancelAnimationFrame;
  });
  return {
    get waiting() {
      return waiting.size;
    },
    run() {
      const due = [...waiting.values()];
      waiting.clear();
      for (const fn of due) fn();
    },
  };
}

const chatLine = (message) => ({ type: "NewChatMessage", payload: { channel: "global", sender_username: "bob", sent_at: "2026-05-01T10:00:00Z", message } });
const globalChat = (page) => (page.getState().chat.messages.get("global") ?? []).map((m) => m.message);

test("pushed chat lines are booked together at the next frame, or 100 ms later without frames; another message books them first", async (t) => {
  const frames = fakeFrames(t);
  const page = await signedInPage(t);
  page.socket().push(chatLine("one"));
  page.socket().push(chatLine("two"));
  assert.deepEqual([globalChat(page), frames.waiting], [[], 1], "one frame for the batch");
  frames.run();
  assert.deepEqual(globalChat(page), ["one", "two"]);
  assert.equal(page.owner.session.has("chat-batch-timer"), false, "the frame's flush stops the timer");

  // A page without frames (hidden) books them on its timer.
  page.socket().push(chatLine("three"));
  mock.timers.tick(99);
  assert.deepEqual(globalChat(page), ["one", "two"]);
  mock.timers.tick(1);
  assert.deepEqual([globalChat(page), frames.waiting], [["one", "two", "three"], 0]);

  page.socket().push(chatLine("four"));
  page.socket().push({ type: "OnlineCountUpdate", payload: { online_players: 9 } });
  assert.deepEqual(globalChat(page), ["one", "two", "three", "four"]);
  assert.deepEqual([frames.waiting, page.owner.session.running > 0], [0, true]);
});

test("a session ended with a chat batch waiting never books it: its frame and timer end with it", async (t) => {
  const frames = fakeFrames(t);
  const page = await signedInPage(t);
  page.socket().push(chatLine("late"));
  const ended = page.owner.session;
  assert.equal(frames.waiting, 1);
  await page.logout();
  assert.deepEqual([frames.waiting, ended.running], [0, 0], "nothing of the batch is left to run");
  page.signIn("me", signInReply);
  await until("the next sign-in", () => page.called().filter((c) => c === "update_discord_presence_in_lobby").length === 2);
  frames.run();
  mock.timers.tick(1_000);
  await settle();
  assert.equal(page.owner.session.username, "Me");
  assert.deepEqual(globalChat(page), [], "the ended session's line never reached the next one");
});

test("one bad entry of a pushed list is dropped with the socket's error line; the valid match stays", async (t) => {
  const page = await signedInPage(t);
  const errors = [];
  t.mock.method(console, "error", (...args) => errors.push(args[0]));
  const match = { instance_id: "m-1", status: "In progress", server_ip: "127.0.0.1", server_port: 7777, queue_id: 1 };
  page.socket().push({ type: "ActiveMatchesUpdate", payload: [null, match] });
  page.socket().push({ type: "SpectateMatchUpdate", payload: { matches: [null] } });
  const s = page.getState();
  assert.deepEqual(s.activeMatches, [match]);
  assert.deepEqual(s.spectateMatches, []);
  assert.deepEqual(errors, ["Error handling WebSocket message:", "Error handling WebSocket message:"]);
});

test("a found match counts down five seconds, launches once, and the launch's success resets the queue", async (t) => {
  const page = await signedInPage(t);
  page.socket().push(foundStatus(7777));
  page.socket().push(foundStatus(7777));
  assert.equal(page.getState().ui.launchCountdown, 5);
  for (let i = 4; i >= 1; i--) {
    mock.timers.tick(1_000);
    assert.equal(page.getState().ui.launchCountdown, i);
  }
  mock.timers.tick(1_000);
  await until("the launch", () => page.called().includes("launch_game"));
  const launch = page.calls.find((c) => c.cmd === "launch_game").args;
  assert.deepEqual([launch.serverIp, launch.serverPort, launch.classId, launch.isReconnect], ["127.0.0.1", 7777, 2285, false]);
  let s = page.getState();
  assert.deepEqual([s.prelaunch.open, s.prelaunch.title, s.ui.isLaunchingGame, s.ui.launchCountdown], [true, "Preparing Launch", true, null]);
  page.emit("verification-progress", { progress: 0.5, status_text: "Verifying: a (1/2)" });
  assert.deepEqual([page.getState().prelaunch.progress, page.getState().prelaunch.status], [0.5, "Verifying: a (1/2)"]);
  // A second launch while one runs does nothing; the outcome comes once.
  page.dispatch({ type: "match/spectate", address: "127.0.0.1", port: 7000 });
  await settle();
  assert.equal(count(page, "launch_game"), 1);
  page.emit("game-launch-success", null);
  page.emit("game-launch-failed", "late");
  s = page.getState();
  assert.deepEqual([s.prelaunch.open, s.prelaunch.error, s.ui.isLaunchingGame, s.ui.inQueueFor, s.play.launch], [false, null, false, null, null]);
  mock.timers.tick(10_000);
  await settle();
  assert.equal(count(page, "launch_game"), 1, "no second countdown: ");
});

test("a failed normal launch shows its error and leaves the queue; a failed spectate only ends the launch", async (t) => {
  const page = await signedInPage(t);
  page.socket().push(foundStatus(7777));
  mock.timers.tick(5_000);
  await until("the launch", () => page.called().includes("launch_game"));
  page.emit("game-launch-failed", "Realm.exe is missing");
  let s = page.getState();
  assert.deepEqual([s.prelaunch.open, s.prelaunch.title, s.prelaunch.error, s.prelaunch.showProgress], [true, "Launch Aborted", "Realm.exe is missing", false]);
  await until("the queue is left", () => page.called().includes("leave_queue"));
  await settle();
  assert.deepEqual([page.getState().ui.inQueueFor, page.getState().ui.isLaunchingGame], [null, false]);
  page.dispatch({ type: "prelaunch/closeClicked" });
  page.dispatch({ type: "match/spectate", address: "127.0.0.1", port: 7000 });
  await until("the spectate launch", () => count(page, "launch_game") === 2);
  page.emit("game-launch-failed", "no server");
  s = page.getState();
  assert.deepEqual([s.prelaunch.error, s.ui.isLaunchingGame, count(page, "leave_queue")], ["no server", false, 1]);
});

test("a download: its progress moves the dialog, an older run's last report is ignored, completion saves the version and checks again", async (t) => {
  const outdated = { status: "updateRequired", currentVersion: "1", latestVersion: "2", baseUrl: "http://127.0.0.1:1" };
  const page = await signedInPage(t, { check_for_game_updates: () => outdated });
  page.dispatch({ type: "files/main" });
  await until("the download", () => page.called().includes("start_download"));
  page.emit("download-progress", { percentage: 40, status_text: "Downloading files (4/10)", speed_mbs: 2 });
  let f = page.getState().files;
  assert.deepEqual([f.bar, f.status[0].text, f.speed], [40, "Downloading files (4/10)", "2.00 MB/s"]);
  // Cancel, start again: the cancelled run's last report comes while the new one runs.
  page.dispatch({ type: "files/main" });
  await until("the cancel", () => page.called().includes("cancel_download"));
  await settle();
  page.dispatch({ type: "files/main" });
  await until("the second download", () => count(page, "start_download") === 2);
  page.emit("download-progress", { percentage: null, status_text: "Download cancelled.", speed_mbs: null });
  assert.equal(page.getState().ui.isDownloading, true, "the new download goes on");
  const checks = count(page, "check_for_game_updates");
  page.emit("download-progress", { percentage: 100, status_text: "Installation complete!", speed_mbs: null });
  await until("the check after it", () => count(page, "check_for_game_updates") === checks + 1);
  assert.deepEqual(page.calls.find((c) => c.cmd === "save_selected_version").args, { version: "2" });
  await settle();
  f = page.getState().files;
  assert.deepEqual([page.getState().ui.isDownloading, f.openRuns, f.finished], [false, 0, null]);
});

test("the component update follows its reports: a failure keeps its text, completion checks again", async (t) => {
  const page = await signedInPage(t, { check_for_game_updates: () => ({ status: "tgModUpdateRequired", currentVersion: "2", latestVersion: "2", baseUrl: "http://127.0.0.1:1" }) });
  page.emit("tgmod-update-progress", { status_text: "Update complete (not followed)" });
  assert.equal(page.getState().files.followingComponent, false);
  page.dispatch({ type: "files/main" });
  await until("the update", () => page.called().includes("update_tgmod"));
  page.emit("tgmod-update-progress", { status_text: "Downloading critical component..." });
  page.emit("tgmod-update-progress", { status_text: "Update error: disk full" });
  assert.deepEqual([page.getState().ui.isRepairing, page.getState().files.status[0].text], [false, "Update error: disk full"]);
  page.dispatch({ type: "files/main" });
  await until("the second update", () => count(page, "update_tgmod") === 2);
  const checks = count(page, "check_for_game_updates");
  page.emit("tgmod-update-progress", { status_text: "Update complete!" });
  await until("the check after it", () => count(page, "check_for_game_updates") === checks + 1);
});

test("the post-launch check: the dialog follows the verification, closes 3 s after it completes, and the check is confirmed", async (t) => {
  const page = await signedInPage(t);
  page.socket().push({ type: "TriggerVerificationCheck", payload: { instance_id: "inst-1" } });
  let p = page.getState().prelaunch;
  assert.deepEqual([p.open, p.title, p.status], [true, "Post-Launch File Check", "Starting post-launch file check..."]);
  page.emit("verification-progress", { progress: 1, status_text: "Verification complete." });
  assert.equal(page.getState().prelaunch.status, "Verification Complete!");
  await until("the confirmation", () => page.called().includes("confirm_verification_complete"));
  assert.deepEqual(page.calls.find((c) => c.cmd === "confirm_verification_complete").args, { username: "Me", instanceId: "inst-1" });
  assert.equal(page.called().includes("report_verification_failure"), false);
  mock.timers.tick(2_900);
  assert.equal(page.getState().prelaunch.open, true);
  mock.timers.tick(100);
  assert.equal(page.getState().prelaunch.open, false);

  // A failed check is reported and stays in view; later progress no longer moves it.
  page.replies.check_for_game_updates = () => ({ status: "corruptOrModified", currentVersion: "1", latestVersion: "1", baseUrl: null });
  page.socket().push({ type: "TriggerVerificationCheck", payload: { instance_id: "inst-2" } });
  await until("the report", () => page.called().includes("report_verification_failure"));
  await settle();
  page.emit("verification-progress", { progress: 0.2, status_text: "Verifying: x (1/5)" });
  p = page.getState().prelaunch;
  assert.deepEqual([p.open, p.status, p.alarm, p.error], [true, "Verification FAILED. Please repair files after the match.", true, ""]);
  mock.timers.tick(10_000);
  assert.equal(page.getState().prelaunch.open, true);
});
