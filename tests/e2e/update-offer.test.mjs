// The start-up offer of a launcher update in the real window: "Later" leaves the page as it was;
// "Update" runs the update dialog, which Escape cannot close while it downloads and can after a
// failure; a signed package installs and "Restart Now" restarts the launcher into it.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { startUpdateServer } from "../../tools/fake-update-server.mjs";
import { startXvfb, waitFor, firstTest } from "./harness.mjs";
import { keyPair, publish, restartMarkerPackage, sign, startInstalledLauncher } from "./launcher-update.mjs";
import { click, dialogAnswers, dialogLog, keysLetGo, picture, pressEscapeKey, recordKeys, reloadPage } from "./ui-actions.mjs";

let x, backend, updates, work, key, exe, env, app, answerNext, marker, pkg;

const visible = (id) => app.run("const el = document.getElementById(arguments[0]); return !!el && getComputedStyle(el).display !== 'none';", id);
const updateDialog = () =>
  app.run(`const d = document.getElementById("update-dialog");
    const b = document.getElementById("update-install-button");
    return { open: d.open, status: document.getElementById("update-status-text").textContent,
      bar: document.getElementById("update-progress-bar").style.width,
      button: b.classList.contains("hidden") ? null : b.textContent.trim(), disabled: b.disabled };`);

beforeEach(firstTest(async () => {
  work = mkdtempSync(path.join(tmpdir(), "pellwick-e2e-offer-"));
  key = keyPair(work, "release");
  marker = path.join(work, "restarted.txt");
  pkg = restartMarkerPackage(path.join(work, "next-launcher.sh"), marker);
  x = await startXvfb();
  backend = await startBackend();
  updates = await startUpdateServer();
  await publish(updates.url, "0.9.78", pkg, sign(key, pkg));
  ({ app, env, exe } = await startInstalledLauncher("offer", {
    x,
    backend,
    updates,
    key,
    before: (e) => {
      answerNext = dialogAnswers(e);
      answerNext(false);
    },
  }));
}));

after(async () => {
  await app?.quit();
  await backend?.close();
  await updates?.close();
  x?.stop();
});

test("at start-up an available update is offered, and Later leaves the page as it was", async () => {
  await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
  const asked = dialogLog(env);
  assert.deepEqual(
    asked.map((d) => [d.op, d.title, d.kind, d.message, d.answer]),
    [["ask", "Update Available", "info", "Launcher v0.9.78 is available. Update now?", false]],
  );
  assert.equal((await updateDialog()).open, false);
  assert.equal(await visible("login-form"), true);
  // The reactions are bound: the registration form opens.
  await click(app, "show-register-button");
  assert.equal(await visible("register-form"), true);
  await click(app, "show-login-button");
  assert.ok(readFileSync(exe).length > readFileSync(pkg).length, "nothing was installed");
});

test("Update: a refused package shows the error, and then Escape closes the dialog", async () => {
  // The start-up's own offer is asked (and answered) first, so the answer set here is the next one's.
  await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
  const bad = path.join(work, "bad-launcher.sh");
  writeFileSync(bad, "#!/bin/sh\necho never\n" + "#".repeat(200 * 1024) + "\n");
  await publish(updates.url, "0.9.78", bad, sign(keyPair(work, "stranger"), bad), 40 * 1024);
  answerNext(true);
  await reloadPage(app, { ready: false });
  await waitFor("the update dialog", async () => (await updateDialog()).open);
  await waitFor("the download", async () => (await updateDialog()).status.startsWith("Downloading"));
  // While it downloads, Escape does nothing: once the page has had both presses (and drawn the
  // frame after them), the dialog is still open.
  await recordKeys(app);
  const keys = (await keysLetGo(app)).length;
  await pressEscapeKey(app);
  await pressEscapeKey(app);
  await waitFor("both presses in the page", async () => (await keysLetGo(app)).slice(keys).filter((k) => k === "Escape").length === 2);
  assert.equal((await updateDialog()).open, true);
  await picture(app, "update-downloading");
  await waitFor("the failure", async () => (await updateDialog()).status.startsWith("Update Error: "), { timeout: 20000 });
  const d = await updateDialog();
  assert.match(d.status, /^Update Error: signature verification failed/);
  assert.equal(d.button, null);
  await picture(app, "update-failed");
  await pressEscapeKey(app);
  await waitFor("the dialog closed", async () => !(await updateDialog()).open);
  // Start-up goes on once the dialog is done.
  await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
  assert.ok(!readFileSync(exe).equals(readFileSync(bad)));
});

test("Update: a signed package installs, Restart Now restarts the launcher into it", async () => {
  await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"));
  await publish(updates.url, "0.9.78", pkg, sign(key, pkg), 150 * 1024);
  answerNext(true);
  await reloadPage(app, { ready: false });
  await waitFor("the update dialog", async () => (await updateDialog()).open);
  await waitFor("the installed update", async () => (await updateDialog()).status === "Update downloaded.", { timeout: 20000 });
  assert.deepEqual(await updateDialog(), { open: true, status: "Update downloaded.", bar: "100%", button: "Restart Now", disabled: false });
  assert.ok(readFileSync(exe).equals(readFileSync(pkg)), "the package replaced the launcher");
  await picture(app, "update-downloaded");
  await click(app, "update-install-button").catch(() => {});
  const text = await waitFor("the restarted launcher", () => existsSync(marker) && readFileSync(marker, "utf8"), { timeout: 10000 });
  assert.equal(text.trim(), "restarted with: --automation");
});
