// The launcher updater against the fake update host: a signed package installs and restarts;
// a package with a flipped byte, or signed with another key, is refused and nothing changes.
// Keys and signatures are made with minisign.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync, statSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBackend } from "../../tools/fake-backend.mjs";
import { startUpdateServer } from "../../tools/fake-update-server.mjs";
import { startXvfb, waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { keyPair as sharedKeyPair, installedLauncher, publish as sharedPublish, publishNothing, restartMarkerPackage, sign } from "./launcher-update.mjs";

let x, backend, updates, work;

const keyPair = (name) => sharedKeyPair(work, name);
const publish = (version, file, signature) => sharedPublish(updates.url, version, file, signature);
const sha = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

async function launch(exe, key, extra = {}) {
  const s = await startSession("updater", {
    x,
    backend,
    updates,
    binary: exe,
    ready: false,
    env: ({ home }) => ({
      PELLWICK_LAUNCHER_UPDATE_HOST: updates.url,
      PELLWICK_UPDATER_PUBKEY: key.pubBase64,
      // The page's start-up offer of a published update is answered "Later".
      PELLWICK_DIALOG_SCRIPT: path.join(home, "no-answers.jsonl"),
      ...extra,
    }),
  });
  return s.app;
}

const INSTALL = `const p = window.__pellwick;
  const update = await p.updater.check();
  if (!update) return "no update";
  const events = [];
  await update.downloadAndInstall((e) => events.push(e.event === "Progress" ? "Progress:" + e.data.chunkLength : e.event));
  return { version: update.version, current: update.currentVersion, events };`;

beforeEach(firstTest(async () => {
  work = mkdtempSync(path.join(tmpdir(), "pellwick-e2e-keys-"));
  x = await startXvfb();
  backend = await startBackend();
  updates = await startUpdateServer();
}));

after(async () => {
  await backend?.close();
  await updates?.close();
  x?.stop();
});

test("no update is offered while the host publishes nothing newer", async () => {
  const key = keyPair("main");
  const exe = installedLauncher("none");
  await publishNothing(updates.url);
  const app = await launch(exe, key);
  try {
    assert.equal(await app.run(INSTALL), "no update");
  } finally {
    await app.quit();
  }
});

test("a signed package installs over the executable and the launcher restarts into it", async () => {
  const key = keyPair("main");
  const exe = installedLauncher("good");
  const marker = path.join(work, "restarted.txt");
  const pkg = path.join(work, "new-launcher.sh");
  restartMarkerPackage(pkg, marker);
  await publish("0.9.78", pkg, sign(key, pkg));
  const app = await launch(exe, key);
  try {
    const r = await app.run(INSTALL);
    assert.equal(r.version, "0.9.78");
    assert.equal(r.current, "0.9.77");
    assert.equal(r.events[0], "Started");
    assert.equal(r.events.at(-1), "Finished");
    const received = r.events.filter((e) => e.startsWith("Progress:")).reduce((n, e) => n + Number(e.split(":")[1]), 0);
    assert.equal(received, statSync(pkg).size);
    assert.equal(sha(exe), sha(pkg), "the executable was replaced by the package");
    assert.equal(statSync(exe).mode & 0o777, 0o755);
    await app.run("window.__pellwick.process.relaunch(); return null;").catch(() => {});
    const text = await waitFor("the restarted program", () => existsSync(marker) && readFileSync(marker, "utf8"));
    assert.equal(text.trim(), "restarted with: --automation");
  } finally {
    await app.quit();
  }
});

for (const [name, tamper] of [
  ["a flipped byte", (key, pkg) => {
    const signature = sign(key, pkg);
    const bytes = readFileSync(pkg);
    bytes[100] ^= 0x01;
    writeFileSync(pkg, bytes);
    return { signature, key };
  }],
  ["another key", (key, pkg) => ({ signature: sign(keyPair("other"), pkg), key })],
]) {
  test(`a package with ${name} is refused and nothing changes`, async () => {
    const key = keyPair("main");
    const exe = installedLauncher(name.replace(/\W/g, ""));
    const before = sha(exe);
    const pkg = path.join(work, `bad-${name.replace(/\W/g, "")}.sh`);
    writeFileSync(pkg, "#!/bin/sh\necho should never run\n" + "#".repeat(64 * 1024) + "\n");
    const { signature } = tamper(key, pkg);
    await publish("0.9.79", pkg, signature);
    const app = await launch(exe, key);
    try {
      const text = await app.rejection(INSTALL);
      assert.match(text, /^signature verification failed: /);
      assert.equal(sha(exe), before, "the executable is unchanged");
      const leftovers = execFileSync("ls", ["-A", path.dirname(exe)], { encoding: "utf8" }).split("\n").filter(Boolean).sort();
      assert.deepEqual(leftovers.filter((f) => f !== "launcher_error.log"), ["pellwick"]);
      // The launcher still runs its page after the refusal.
      assert.equal(await app.run("return window.__pellwick.invoke('get_app_version');"), "0.9.77");
    } finally {
      await app.quit();
    }
  });
}
