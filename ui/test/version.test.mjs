// The launcher's version gate and its update progress texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const v = await load("rules/version.ts");

test("dotted versions compare part by part as numbers", () => {
  const cases = [
    ["1.4.12", "1.4.9", 1],
    ["1.4.12", "1.4.12", 0],
    ["1.4.12", "1.4.12.1", -1],
    ["1.4.12", "1.4.12.0", 0],
    ["1.10", "1.9.99", 1],
    ["1.x", "1.0", 0],
    ["1.x", "1.1", -1],
    ["0.9.77", "0.9.80", -1],
    ["0.9.77", "0.9.0", 1],
    ["2", "10", -1],
    ["", "0", 0],
    ["1.-2", "1.0", 0],
    ["1.2e1", "1.2", -1],
  ];
  for (const [a, b, want] of cases) assert.equal(v.compareVersions(a, b), want, `${a} vs ${b}`);
});

test("the gate lets an equal or newer launcher through and stops an older one with its message", () => {
  assert.deepEqual(v.versionGate("1.4.12", "1.4.9"), { isValid: true, tooOld: false, currentVersion: "1.4.12", requiredVersion: "1.4.9", message: "" });
  assert.deepEqual(v.versionGate("0.9.77", "0.9.80"), {
    isValid: false,
    tooOld: true,
    currentVersion: "0.9.77",
    requiredVersion: "0.9.80",
    message: "Launcher update required. You have v0.9.77, but v0.9.80 or higher is required.",
  });
});

test("progress texts and bar widths of an update download", () => {
  const run = (events) => {
    let p = v.startProgress();
    const seen = [[p.text, p.percent]];
    for (const e of events) {
      p = v.nextProgress(p, e, "0.9.78");
      seen.push([p.text, p.percent]);
    }
    return seen;
  };
  assert.deepEqual(
    run([
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Progress", data: { chunkLength: 334 } },
      { event: "Finished" },
    ]),
    [
      ["Preparing to download update...", 0],
      ["Downloading v0.9.78...", 0],
      ["Downloading... (33%)", 33],
      ["Downloading... (66%)", 66],
      ["Downloading... (100%)", 100],
      ["Downloading... (100%)", 100],
    ],
  );
  // Without a length the received size is shown and the bar stays; more than announced stops at 100 %.
  assert.deepEqual(
    run([
      { event: "Started", data: {} },
      { event: "Progress", data: { chunkLength: 1024 * 1024 } },
    ]).slice(1),
    [
      ["Downloading v0.9.78...", 0],
      ["Downloading... (1.0 MB)", null],
    ],
  );
  assert.deepEqual(
    run([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 15 } },
    ]).at(-1),
    ["Downloading... (100%)", 100],
  );
});
