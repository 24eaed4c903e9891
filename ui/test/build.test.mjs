// The page's build settings: the invitation address reaches the bundle, and only an https
// address is taken.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const BUILD = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../build.mjs");

function build(inviteUrl) {
  const out = path.join(mkdtempSync(path.join(tmpdir(), "pellwick-build-test-")), "dist");
  const run = spawnSync(process.execPath, [BUILD, out], { env: { ...process.env, PW_DISCORD_INVITE_URL: inviteUrl }, encoding: "utf8" });
  return { run, out, done: () => rmSync(path.dirname(out), { recursive: true, force: true }) };
}

test("the Discord invitation is a build setting", async (t) => {
  await t.test("an https address is built into the bundle", () => {
    const b = build("https://discord.gg/another-community");
    try {
      assert.equal(b.run.status, 0, b.run.stderr);
      const bundle = readFileSync(path.join(b.out, "assets/index-CdAaazFF.js"), "utf8");
      assert.ok(bundle.includes('"https://discord.gg/another-community"'));
      assert.ok(!bundle.includes("__DISCORD_INVITE_URL__"));
    } finally {
      b.done();
    }
  });
  for (const bad of ["javascript:alert(1)", "http://discord.gg/x", "discord.gg/x"]) {
    await t.test(`${bad} is refused`, () => {
      const b = build(bad);
      try {
        assert.equal(b.run.status, 1);
        assert.match(b.run.stderr, /PW_DISCORD_INVITE_URL must be an https address/);
      } finally {
        b.done();
      }
    });
  }
});
