// The game-files dialog in the real window against the fake backend and the fake update server:
// a failing check, download with progress and speed, cancel, a corrupt file, an out-of-date
// DeDor.u, a newer published version, "Browse" with a saved and a failing save, and Escape.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { waitFor, readLines, firstTest } from "./harness.mjs";
import { calls, click as uiClick, dialogAnswers, picture as uiPicture, pressEscape, recordCalls } from "./ui-actions.mjs";
import { signedInReply } from "./fixtures.mjs";
import { startSession } from "./session.mjs";

let s, updates, home, env, app;

const GAME = "Vaded-Iredad/RealmGame/CookedPCConsole";
const route = (method, p, body) => s.route(method, p, body);
const game = (change) => fetch(`${updates.url}/__control/game`, { method: "POST", body: JSON.stringify(change) }).then((r) => r.json());
const updateRequests = async (prefix) => (await (await fetch(`${updates.url}/__control/requests`)).json()).filter((r) => r.path.startsWith(prefix));

const settingsFile = () => path.join(home, ".config", "com.pellwick.app", "pellwick_launcher_settings.json");
const settings = () => JSON.parse(readFileSync(settingsFile(), "utf8"));
const installDir = () => path.join(home, "Games", "Pellwick");

const text = (id) => app.run("return document.getElementById(arguments[0]).textContent.trim();", id);
const button = () => app.run("const b = document.getElementById('verify-files-button'); return [b.textContent.trim(), b.disabled];");
const barWidth = () => app.run("return parseFloat(document.getElementById('download-progress-bar').style.width);");
const dialogOpen = () => app.run("return document.getElementById('game-files-dialog').open;");

const click = (id) => uiClick(app, id);
const picture = (name) => uiPicture(app, name);
let answerNext;

async function statusIs(want, timeout = 20000) {
  let last = "";
  await waitFor(`status "${want}"`, async () => (last = await text("download-status")) === want, { timeout }).catch((e) => {
    throw new Error(`${e.message} (it reads "${last}")`);
  });
}

async function recheck(want) {
  await click("recheck-files-button");
  await statusIs(want);
}

async function signIn() {
  await route("POST", "/auth/login", signedInReply());
  await app.run(`document.getElementById("login-username").value = "tester";
    document.getElementById("login-password").value = "pw";`);
  await click("login-submit");
  await waitFor("the main screen", () => app.run("return getComputedStyle(document.getElementById('app-container')).display !== 'none';"));
}

// What the tests start from, brought here when no test before left it so: signed in with the
// files dialog open and its check ended, and (`installed`) the published version downloaded.
async function dialogShown() {
  if (!(await app.run("return getComputedStyle(document.getElementById('app-container')).display !== 'none';"))) await signIn();
  if (!(await dialogOpen())) await click("manage-files-button");
  await waitFor("the check's end", async () => !/^Checking/.test(await text("download-status")));
}

async function installed() {
  await dialogShown();
  if (existsSync(path.join(installDir(), "1.0.0", GAME, "Core.u"))) return;
  await game({ bytesPerSecond: null });
  await recheck("Game not found. Please download.");
  await click("verify-files-button");
  await statusIs("Game is up to date! v1.0.0", 30000);
}

beforeEach(firstTest(async () => {
  s = await startSession("files", { updates: true, env: ({ updates }) => ({ PELLWICK_UPDATE_URL: updates.url }), disclaimer: true });
  ({ updates, home, env, app } = s);
  answerNext = dialogAnswers(env);
  await recordCalls(app);
}));

after(async () => {
  await s?.stop();
});

test("a failing first check shows its error and offers no download without a version", async () => {
  await game({ versionStatus: 500 });
  await signIn();
  await click("manage-files-button");
  assert.equal(await dialogOpen(), true);
  await waitFor("the check's error", async () => (await text("download-status")).startsWith("Error: "));
  assert.match(await text("download-status"), /^Error: Failed to (fetch|parse) version info: /);
  assert.deepEqual(await button(), ["Download", true]);
  assert.equal(await app.run("return document.getElementById('install-path').value;"), installDir());
  // The disabled button starts nothing: in the frame after the click, no download was asked for.
  await app.run("document.getElementById('verify-files-button').click();");
  assert.deepEqual(await calls(app, "start_download"), []);
  assert.deepEqual(await updateRequests("/builds/manifest"), []);
  await picture("files-check-failed");
  await game({ versionStatus: null });
  await recheck("Game not found. Please download.");
  assert.deepEqual(await button(), ["Download v1.0.0", false]);
  assert.equal(await barWidth(), 0);
  await picture("files-not-installed");
});

test("a download shows cancel, progress and speed, then saves the version and reads up to date", async () => {
  await dialogShown();
  await game({ bytesPerSecond: 30 * 1024 });
  await click("verify-files-button");
  await waitFor("the cancel button", async () => (await button())[0] === "Cancel Download");
  assert.deepEqual(await button(), ["Cancel Download", false]);
  assert.equal(await app.run("return document.getElementById('verify-files-button').classList.contains('btn-red');"), true);
  await waitFor("a speed line", async () => / MB\/s$/.test(await text("download-speed")), { timeout: 10000 });
  assert.match(await text("download-speed"), /^\d+\.\d\d MB\/s$/);
  await waitFor("progress", async () => (await barWidth()) > 0);
  await picture("files-downloading");
  await statusIs("Game is up to date! v1.0.0", 30000);
  assert.deepEqual(await button(), ["Verified", true]);
  assert.equal(await barWidth(), 100);
  assert.equal(await text("download-speed"), "");
  assert.equal(settings().selected_version, "1.0.0");
  for (const [file, data] of updates.game.files) assert.ok(readFileSync(path.join(installDir(), "1.0.0", file)).equals(data), file);
  await picture("files-up-to-date");
});

test("a cancel right after the start leaves the dialog ready, and the next download is not ended by the old report", async () => {
  await dialogShown();
  rmSync(path.join(installDir(), "1.0.0"), { recursive: true, force: true });
  await recheck("Game not found. Please download.");
  await game({ bytesPerSecond: 40 * 1024 });
  await app.run("window.__reports = []; window.__stopReports = await window.__pellwick.listen('download-progress', (e) => window.__reports.push(e.payload.status_text));");
  await click("verify-files-button");
  await click("verify-files-button");
  // The dialog is ready again once the cancel's answer is in the page and drawn.
  await waitFor("the dialog ready after the cancel", async () => (await button()).join() === ["Download v1.0.0", false].join());
  assert.equal(await text("download-status"), "Game not found. Please download.");
  // The cancelled run's last report comes later and changes nothing: once it is in the page
  // (and the frame after it drawn), the dialog is as it was.
  await waitFor("the cancelled run's last report", () => app.run("return window.__reports.includes('Download cancelled.');"));
  await app.run("window.__stopReports();");
  assert.deepEqual(await button(), ["Download v1.0.0", false]);
  // Cancel and start again at once: the new download runs to its end.
  await click("verify-files-button");
  await click("verify-files-button");
  await game({ bytesPerSecond: null });
  await click("verify-files-button");
  assert.deepEqual(await button(), ["Cancel Download", false]);
  await statusIs("Game is up to date! v1.0.0", 30000);
  assert.deepEqual(await button(), ["Verified", true]);
});

test("a changed game file reads corrupt and the repair fixes it", async () => {
  await installed();
  const core = path.join(installDir(), "1.0.0", GAME, "Core.u");
  const original = readFileSync(core);
  const changed = Buffer.from(original);
  changed[10] ^= 0xff;
  writeFileSync(core, changed);
  await recheck("Files corrupt. Please repair.");
  assert.deepEqual(await button(), ["Repair / Download v1.0.0", false]);
  assert.equal(await app.run("return document.querySelector('#download-status span').textContent;"), "Files corrupt.");
  await picture("files-corrupt");
  await click("verify-files-button");
  await statusIs("Game is up to date! v1.0.0", 30000);
  assert.ok(readFileSync(core).equals(original));
});

test("an out-of-date DeDor.u offers Update Component and the update fixes it", async () => {
  await installed();
  const dedor = path.join(installDir(), "1.0.0", GAME, "DeDor.u");
  writeFileSync(dedor, "an older component");
  await recheck("Critical component (DeDor.u) requires an update.");
  assert.deepEqual(await button(), ["Update Component", false]);
  await picture("files-component");
  await click("verify-files-button");
  await statusIs("Game is up to date! v1.0.0", 30000);
  assert.ok(readFileSync(dedor).equals(updates.game.dedor));
  assert.equal((await updateRequests("/builds/DeDor.u")).filter((r) => r.path === "/builds/DeDor.u").length >= 1, true);
});

test("a newer published version reads update required and the update installs it", async () => {
  await installed();
  await game({ version: "1.0.1" });
  await recheck("Update required. Have v1.0.0, need v1.0.1.");
  assert.deepEqual(await button(), ["Update to v1.0.1", false]);
  await picture("files-update-required");
  await click("verify-files-button");
  await statusIs("Game is up to date! v1.0.1", 30000);
  assert.equal(settings().selected_version, "1.0.1");
  assert.ok(existsSync(path.join(installDir(), "1.0.1", GAME, "DeDor.u")));
});

test("Browse saves the chosen folder and checks it; a failing save is reported and the field goes back", async () => {
  await dialogShown();
  const other = path.join(home, "Other Games");
  mkdirSync(other, { recursive: true });
  answerNext(other);
  await click("browse-install-path");
  await statusIs("Game not found. Please download.");
  assert.equal(await app.run("return document.getElementById('install-path').value;"), other);
  assert.equal(settings().install_path, other);
  const picker = readLines(env.PELLWICK_DIALOG_LOG).at(-1);
  assert.deepEqual([picker.op, picker.directory], ["open", true]);

  // No choice: nothing happens.
  answerNext(null);
  await click("browse-install-path");
  await waitFor("the picker", () => readLines(env.PELLWICK_DIALOG_LOG).length >= 2);
  // Once the picker's answer is in the page (and the frame after it drawn), the path is as it was.
  await waitFor("the picker's answer", async () => (await calls(app, "plugin:dialog|open")).at(-1)?.answered);
  assert.equal(await app.run("return document.getElementById('install-path').value;"), other);

  // The settings file cannot be replaced: the save fails.
  const file = settingsFile();
  const kept = readFileSync(file);
  rmSync(file);
  mkdirSync(file);
  try {
    answerNext(path.join(home, "Unsaved"));
    await click("browse-install-path");
    await waitFor("the failure", async () => (await text("download-status")).startsWith("Error: The install location could not be saved: "));
    assert.equal(await app.run("return document.getElementById('install-path').value;"), other);
    await picture("files-browse-failed");
    // The launcher's own setting went back too: a check uses the saved folder.
    await recheck("Game not found. Please download.");
    assert.equal(await app.run("return document.getElementById('install-path').value;"), other);
  } finally {
    rmSync(file, { recursive: true, force: true });
    writeFileSync(file, kept);
  }
});

test("Escape and the close button close the dialog", async () => {
  await dialogShown();
  assert.equal(await dialogOpen(), true);
  await pressEscape(app, "recheck-files-button");
  await waitFor("closed by Escape", async () => !(await dialogOpen()));
  await click("manage-files-button");
  assert.equal(await dialogOpen(), true);
  await click("close-game-files-button");
  assert.equal(await dialogOpen(), false);
});
