// The launcher's version gate in the real window: a backend minimum above the launcher's version
// and the version error codes of the sign-in reply open the mandatory-update dialog, which
// Escape does not close; "Check for Updates" finds nothing, fails, and finally downloads a
// signed package, installs it and restarts the launcher.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { startUpdateServer } from "../../tools/fake-update-server.mjs";
import { startXvfb, waitFor, firstTest } from "./harness.mjs";
import { keyPair, publish, publishNothing, restartMarkerPackage, sign, startInstalledLauncher } from "./launcher-update.mjs";
import { click, dialogLog, keysLetGo, picture, pressEscape, recordKeys, reloadPage } from "./ui-actions.mjs";
import { backendControls } from "./fixtures.mjs";

let x, backend, updates, work, key, exe, env, app;

const control = (what, body) => backendControls(backend).control(what, body);
const route = (method, p, body) => backendControls(backend).route(method, p, body);
const loginRequests = async () => (await control("requests")).filter((r) => r.path === "/api/auth/login");

const mandatory = () =>
  app.run(`const d = document.getElementById("mandatory-update-dialog");
    if (!d) return null;
    const mono = d.querySelectorAll(".font-mono");
    const b = d.querySelector("#check-updates-btn");
    return { open: d.open, count: document.querySelectorAll("#mandatory-update-dialog").length, title: d.querySelector("h2").textContent,
      message: d.querySelector("p").textContent, current: mono[0].textContent, required: mono[1].textContent,
      button: b.classList.contains("hidden") ? null : b.textContent.trim(), disabled: b.disabled,
      progress: !d.querySelector("#mandatory-update-progress").classList.contains("hidden"),
      status: d.querySelector("#mandatory-update-status").textContent };`);

/** The mandatory dialog open, as the tests before leave it (opened here, by a sign-in under a
 *  higher minimum, for a test chosen alone). */
async function mandatoryShown() {
  if ((await mandatory())?.open) return;
  await route("GET", "/launcher/requirements", { minimum_version: "0.9.80" });
  await submitLogin();
  await waitFor("the mandatory dialog", async () => (await mandatory())?.open);
}

async function submitLogin() {
  await app.run(`document.getElementById("login-username").value = "tester";
    document.getElementById("login-password").value = "pw";`);
  await click(app, "login-submit");
}

beforeEach(firstTest(async () => {
  work = mkdtempSync(path.join(tmpdir(), "pellwick-e2e-version-"));
  key = keyPair(work, "release");
  x = await startXvfb();
  backend = await startBackend();
  updates = await startUpdateServer();
  await publishNothing(updates.url);
  ({ app, env, exe } = await startInstalledLauncher("version", { x, backend, updates, key }));
  await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
}));

after(async () => {
  await app?.quit();
  await backend?.close();
  await updates?.close();
  x?.stop();
});

test("a backend minimum above the launcher's version opens the mandatory dialog before any sign-in request", async () => {
  await route("GET", "/launcher/requirements", { minimum_version: "0.9.80" });
  await submitLogin();
  const d = await waitFor("the mandatory dialog", () => mandatory());
  assert.deepEqual(d, {
    open: true,
    count: 1,
    title: "Update Required",
    message: "Launcher update required. You have v0.9.77, but v0.9.80 or higher is required.",
    current: "0.9.77",
    required: "0.9.80",
    button: "Check for Updates",
    disabled: false,
    progress: false,
    status: "",
  });
  assert.deepEqual(await loginRequests(), []);
  assert.equal((await app.run("return document.getElementById('login-submit').textContent.trim();")), "Sign In");
  await picture(app, "version-mandatory");
  // Escape does nothing, also when pressed again: once the page has had both presses (and drawn
  // the frame after them), the dialog is still open.
  await recordKeys(app);
  const keys = (await keysLetGo(app)).length;
  await pressEscape(app, "check-updates-btn");
  await pressEscape(app, "check-updates-btn");
  await waitFor("both presses in the page", async () => (await keysLetGo(app)).slice(keys).filter((k) => k === "Escape").length === 2);
  assert.equal((await mandatory()).open, true);
});

test("Check for Updates: no update found, then a failing check, each with its message", async () => {
  await mandatoryShown();
  await click(app, "check-updates-btn");
  await waitFor("No Update Found", async () => (await mandatory()).button === "No Update Found");
  assert.equal((await mandatory()).disabled, false);
  const none = await waitFor("the message", () => dialogLog(env).find((l) => l.title === "No Update Available"));
  assert.deepEqual([none.op, none.kind, none.message], ["message", "error", "No update was found. Please contact support if this persists."]);
  await picture(app, "version-no-update");

  await fetch(`${updates.url}/__control/update`, { method: "POST", body: JSON.stringify({ manifest: null }) });
  await click(app, "check-updates-btn");
  await waitFor("Check Failed", async () => (await mandatory()).button === "Check Failed");
  const failed = await waitFor("the message", () => dialogLog(env).find((l) => l.title === "Update Check Failed"));
  assert.equal(failed.kind, "error");
  assert.match(failed.message, /^Update check failed: ./);
  assert.equal((await mandatory()).open, true);
});

for (const [name, reply, want] of [
  [
    "VERSION_TOO_OLD with the reply's versions",
    { success: false, error_code: "VERSION_TOO_OLD", current_version: "0.9.77", minimum_version: "0.9.90", message: "Please update <b>now</b>." },
    { current: "0.9.77", required: "0.9.90", message: "Please update <b>now</b>." },
  ],
  ["VERSION_MISSING without versions", { success: false, error_code: "VERSION_MISSING", message: "No version sent." }, { current: "Unknown", required: "0.9.50", message: "No version sent." }],
]) {
  test(`a sign-in refused with ${name} opens the mandatory dialog with the reply's texts`, async () => {
    await reloadPage(app);
    assert.equal(await mandatory(), null);
    await route("GET", "/launcher/requirements", { minimum_version: "0.9.0" });
    await route("POST", "/auth/login", reply);
    await submitLogin();
    const d = await waitFor("the mandatory dialog", () => mandatory());
    assert.deepEqual([d.open, d.current, d.required, d.message], [true, want.current, want.required, want.message]);
    assert.equal(await app.run("return document.querySelector('#mandatory-update-dialog b');"), null);
    await waitFor("the sign-in button back", async () => (await app.run("return document.getElementById('login-submit').disabled;")) === false);
  });
}

test("Check for Updates with a signed package downloads it with progress, installs it and restarts", async () => {
  await mandatoryShown();
  const marker = path.join(work, "restarted.txt");
  const pkg = restartMarkerPackage(path.join(work, "next-launcher.sh"), marker, 400 * 1024);
  await publish(updates.url, "0.9.78", pkg, sign(key, pkg), 200 * 1024);
  await app.run(`window.__statuses = [];
    const status = document.getElementById("mandatory-update-status");
    new MutationObserver(() => window.__statuses.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });`);
  await click(app, "check-updates-btn");
  await waitFor("the download", async () => (await mandatory()).status.startsWith("Downloading... ("));
  const during = await mandatory();
  assert.deepEqual([during.button, during.progress], [null, true]);
  await picture(app, "version-mandatory-downloading");
  // The launcher restarts 2 s after its last status: what the page showed is read in the same
  // call that sees that status, before the window goes away.
  const { seen, width } = await waitFor(
    "the installed update",
    () =>
      app.run(`const status = document.getElementById("mandatory-update-status").textContent;
        if (status !== "Update downloaded. Restarting...") return null;
        return { seen: window.__statuses, width: document.getElementById("mandatory-update-progress-bar").style.width };`),
    { timeout: 20000 },
  );
  assert.equal(seen[0], "Preparing to download update...");
  assert.equal(seen[1], "Downloading v0.9.78...");
  const percents = seen.filter((s) => s.startsWith("Downloading... (")).map((s) => Number(/\((\d+)%\)/.exec(s)[1]));
  assert.ok(percents.length >= 2, seen.join(" | "));
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
  assert.equal(percents.at(-1), 100);
  assert.equal(width, "100%");
  assert.ok(readFileSync(exe).equals(readFileSync(pkg)), "the package replaced the launcher");
  const text = await waitFor("the restarted launcher", () => existsSync(marker) && readFileSync(marker, "utf8"), { timeout: 10000 });
  assert.equal(text.trim(), "restarted with: --automation");
});
