// The page's client state: the logout reset and the timers of a sign-in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const s = await load("state.ts");

test("a logout resets the sign-in's state and keeps catalogue, loadout, files result and do-not-disturb", () => {
  const st = s.initialState();
  Object.assign(st, {
    isLoggedIn: true,
    username: "tester",
    isDev: true,
    doNotDisturb: true,
    customizationData: { classes: [1], chickens: [], mounts: [], contrails: [], map_markers: [] },
    serverList: [1],
    queueList: [1],
    friendsList: [1],
    party: { leader: "tester" },
    partyInvites: [1],
    activeMatches: [1],
    spectateMatches: [1],
    onlinePlayers: 5,
  });
  st.selected.classId = "c1";
  st.gameUpdate.status = "upToDate";
  st.ui.isDownloading = true;
  st.ui.playView = "custom";
  st.chat.openChannels.push("dm:x");
  st.queueStatuses.set("q", {});
  st.assetCache.set("skin:1", "img");
  s.resetForLogout(st);
  const fresh = s.initialState();
  for (const k of ["isLoggedIn", "username", "isDev", "serverList", "queueList", "friendsList", "party", "partyInvites", "activeMatches", "spectateMatches", "onlinePlayers", "ui", "chat", "queueStatuses"])
    assert.deepEqual(st[k], fresh[k], k);
  assert.equal(st.doNotDisturb, true);
  assert.deepEqual(st.customizationData.classes, [1]);
  assert.equal(st.selected.classId, "c1");
  assert.equal(st.gameUpdate.status, "upToDate");
  assert.equal(st.assetCache.get("skin:1"), "img");
});

test("ending a sign-in stops every timer it started, and nothing of it fires afterwards", async () => {
  const fired = [];
  const before = s.currentSession();
  s.sessionInterval(() => fired.push("interval"), 5);
  s.sessionTimeout(() => fired.push("timeout"), 20);
  const early = s.sessionTimeout(() => fired.push("done"), 1);
  await new Promise((r) => setTimeout(r, 10));
  assert.ok(fired.includes("done"));
  assert.equal(s.activeSessionTimers(), 2, "a finished timeout is forgotten");
  s.clearSessionTimer(early);
  s.endSession();
  assert.equal(s.activeSessionTimers(), 0);
  assert.notEqual(s.currentSession(), before);
  const count = fired.length;
  await new Promise((r) => setTimeout(r, 40));
  assert.equal(fired.length, count);
  assert.ok(!fired.includes("timeout"));
});

test("per-user keys end with the user name", () => {
  assert.deepEqual(
    [s.dndKey("ann"), s.closedDmsKey("ann"), s.loadoutKey("ann"), s.USERNAME_KEY, s.DISCLAIMER_KEY],
    ["varrel-launcher-dnd-ann", "varrel-launcher-closed-dms-ann", "varrel-launcher-loadout-ann", "varrel-launcher-username", "disclaimer_agreed_v1"],
  );
});
