// The game-files dialog's rules: what it shows per check result, how download and component
// texts end a run, the speed line and the reading of a check reply.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const r = await load("rules/files.ts");
const info = (status, latestVersion = "1.0.0", currentVersion = null, baseUrl = "http://127.0.0.1:1/builds/v1.0.0") => ({
  status,
  currentVersion,
  latestVersion,
  baseUrl,
});
const idle = { downloading: false, repairing: false };
const line = (v) => (v.status ? v.status.map((p) => p.text).join("") : null);
const button = (v) => [v.button.label, v.button.icon, v.button.look, v.button.disabled];

test("the dialog per check result: status line, bar and main button", () => {
  const cases = [
    [info("upToDate"), "Game is up to date! v1.0.0", 100, ["Verified", "check-circle", "green", true]],
    [info("updateRequired", "1.0.1", "1.0.0"), "Update required. Have v1.0.0, need v1.0.1.", 0, ["Update to v1.0.1", "download", "gold", false]],
    [info("tgModUpdateRequired"), "Critical component (DeDor.u) requires an update.", 0, ["Update Component", "wrench", "gold", false]],
    [info("corruptOrModified"), "Files corrupt. Please repair.", 0, ["Repair / Download v1.0.0", "tool", "gold", false]],
    [info("notInstalled"), "Game not found. Please download.", 0, ["Download v1.0.0", "download", "gold", false]],
    [info("somethingNew"), "Game not found. Please download.", 0, ["Download v1.0.0", "download", "gold", false]],
    // The settings' "latest" stands for no version chosen: nothing is installed yet.
    [info("updateRequired", "1.0.0", "latest"), "Game not found. Please download.", 0, ["Download v1.0.0", "download", "gold", false]],
    [info("updateRequired", "1.0.0", "Latest"), "Update required. Have vLatest, need v1.0.0.", 0, ["Update to v1.0.0", "download", "gold", false]],
    // The newest version unknown (before the first check, or a reply without it): no version, no download.
    [info("notInstalled", null), "Game not found. Please download.", 0, ["Download", "download", "gold", true]],
    [info("corruptOrModified", null), "Files corrupt. Please repair.", 0, ["Repair / Download", "tool", "gold", true]],
    [info("updateRequired", null, "0.9"), "Update required. Have v0.9, need unknown.", 0, ["Update", "download", "gold", true]],
    [info("upToDate", null), "Game is up to date!", 100, ["Verified", "check-circle", "green", true]],
  ];
  for (const [i, status, bar, btn] of cases) {
    const v = r.filesView(i, idle);
    assert.equal(line(v), status, i.status);
    assert.equal(v.bar, bar, i.status);
    assert.deepEqual(button(v), btn, `${i.status} ${i.latestVersion}`);
  }
  // The looks of the version texts and of the marked words.
  assert.deepEqual(r.filesView(info("updateRequired", "2", "1"), idle).status.filter((p) => p.look).map((p) => [p.text, p.look]), [["v1", "bad"], ["v2", "good"]]);
  assert.deepEqual(r.filesView(info("tgModUpdateRequired"), idle).status.find((p) => p.look), { text: "(DeDor.u)", look: "warn" });
  assert.deepEqual(r.filesView(info("corruptOrModified"), idle).status[0], { text: "Files corrupt.", look: "strong-bad" });
});

test("a running download or component update decides the button alone", () => {
  for (const status of ["upToDate", "notInstalled", "tgModUpdateRequired"]) {
    const d = r.filesView(info(status), { downloading: true, repairing: false });
    assert.deepEqual([d.status, d.bar, ...button(d)], [null, null, "Cancel Download", "x", "red", false]);
    const c = r.filesView(info(status), { downloading: false, repairing: true });
    assert.deepEqual([c.status, c.bar, ...button(c)], [null, null, "Updating...", "loader", "outline", true]);
  }
});

test("the main button's action needs a version and a base address for a download", () => {
  const cases = [
    [info("notInstalled"), "download"],
    [info("corruptOrModified"), "download"],
    [info("updateRequired", "2"), "download"],
    [info("tgModUpdateRequired", null), "component"],
    [info("upToDate"), "none"],
    [info("notInstalled", null), "none"],
    [info("notInstalled", ""), "none"],
    [info("notInstalled", "1.0.0", null, null), "none"],
  ];
  for (const [i, action] of cases) assert.equal(r.mainAction(i), action, JSON.stringify(i));
});

test("download texts: done, ended or on the way", () => {
  const cases = [
    ["All files verified. Installation complete!", "done"],
    ["Installation complete!", "done"],
    ["Download cancelled.", "ended"],
    ["Download incomplete. 3 files failed after retries. Please try again.", "ended"],
    ["Error: Failed to fetch manifest: connection refused", "ended"],
    ["Error: Failed to parse manifest: expected value", "ended"],
    ["Some ERROR nobody planned", "ended"],
    ["Fetching file manifest...", "progress"],
    ["Validating local files...", "progress"],
    ["Downloading files (2/5)...", "progress"],
    ["Finalizing... (5/5)", "progress"],
    ["Processing complete (5/5)...", "progress"],
    ["Downloading critical component (DeDor.u)...", "progress"],
    // File names may hold the words that end a download; on-the-way texts end nothing.
    ["Validating: Vaded-Iredad/Binaries/Win64/ErrorReporter.exe", "progress"],
    ["Reused locally: Movies/cancelled_intro.bik", "progress"],
    ["Validating: Maps/Installation complete!.upk", "progress"],
  ];
  for (const [text, outcome] of cases) assert.equal(r.downloadOutcome(text), outcome, text);
});

test("component texts: done on 'Update complete', failed on an error", () => {
  const cases = [
    ["Update complete!", "done"],
    ["Update complete, but hash mismatch\u2014verify files.", "done"],
    ["Starting critical component update...", "progress"],
    ["Downloading DeDor.u...", "progress"],
    ["Network error while downloading", "failed"],
    ["ERROR", "failed"],
  ];
  for (const [text, outcome] of cases) assert.equal(r.componentOutcome(text), outcome, text);
});

test("the speed line shows two decimals above 0.01 MB/s", () => {
  const cases = [
    [1.5, "1.50 MB/s"],
    [0.005, ""],
    [0.01, ""],
    [0.011, "0.01 MB/s"],
    [12.345, "12.35 MB/s"],
    [null, ""],
    [undefined, ""],
    ["3", ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
  ];
  for (const [speed, text] of cases) assert.equal(r.speedText(speed), text, String(speed));
});

test("bar widths stay within 0..100", () => {
  assert.deepEqual([-5, 0, 42.5, 100, 250, Number.NaN].map(r.clampPercent), [0, 0, 42.5, 100, 100, 0]);
});

test("a check reply is read member by member; anything else reads as unknown", () => {
  const cases = [
    [{ status: "upToDate", currentVersion: "1", latestVersion: "1", baseUrl: "u" }, { status: "upToDate", currentVersion: "1", latestVersion: "1", baseUrl: "u" }],
    [{ status: "notInstalled", currentVersion: null, latestVersion: "2", baseUrl: "u" }, { status: "notInstalled", currentVersion: null, latestVersion: "2", baseUrl: "u" }],
    [{ status: 5, latestVersion: 3 }, { status: "notInstalled", currentVersion: null, latestVersion: null, baseUrl: null }],
    [null, { status: "notInstalled", currentVersion: null, latestVersion: null, baseUrl: null }],
    ["text", { status: "notInstalled", currentVersion: null, latestVersion: null, baseUrl: null }],
  ];
  for (const [reply, read] of cases) assert.deepEqual(r.readUpdateInfo(reply), read, JSON.stringify(reply));
});
