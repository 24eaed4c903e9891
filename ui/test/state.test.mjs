// The page's client state: the logout reset and the timers of a sign-in.
import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { fakeTimers } from "./fake-page.mjs";
import { load } from "./load.mjs";

const s = await load("rules/state.ts");
const sessions = await load("session.ts");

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
  const out = s.resetForLogout(st);
  const fresh = s.initialState();
  for (const k of ["isLoggedIn", "username", "isDev", "serverList", "queueList", "friendsList", "party", "partyInvites", "activeMatches", "spectateMatches", "onlinePlayers", "ui", "chat", "queueStatuses"])
    assert.deepEqual(out[k], fresh[k], k);
  assert.equal(out.doNotDisturb, true);
  assert.deepEqual(out.customizationData.classes, [1]);
  assert.equal(out.selected.classId, "c1");
  assert.equal(out.gameUpdate.status, "upToDate");
  assert.equal(out.assetCache.get("skin:1"), "img");
  // The state it was given stays as it was.
  assert.equal(st.isLoggedIn, true);
});

test("ending a sign-in stops every timer it started, and nothing of it fires afterwards", (t) => {
  fakeTimers(t);
  const fired = [];
  const page = new sessions.Page();
  const session = page.begin("ann");
  assert.equal(page.session, session);
  session.every(5, () => fired.push("interval"));
  session.after(20, () => fired.push("timeout"));
  const early = session.after(1, () => fired.push("done"));
  mock.timers.tick(10);
  assert.ok(fired.includes("done"));
  assert.equal(session.running, 2, "a finished timeout is forgotten");
  session.clear(early);
  const closed = [];
  session.socket = { send: () => true, close: () => closed.push("socket") };
  session.end();
  assert.equal(session.running, 0);
  assert.deepEqual(closed, ["socket"], "the socket goes with the session");
  assert.equal(session.active(), false);
  assert.equal(page.session, null);
  const count = fired.length;
  mock.timers.tick(40);
  assert.equal(fired.length, count);
  assert.ok(!fired.includes("timeout"));
  // Timers asked of an ended session never run; a newer sign-in ends the one before.
  session.after(1, () => fired.push("late"));
  const first = page.begin("bob");
  const second = page.begin("bob");
  assert.equal(first.active(), false);
  assert.equal(second.active(), true);
  mock.timers.tick(10);
  assert.ok(!fired.includes("late"));
  second.end();
});

test("per-user keys end with the user name", () => {
  assert.deepEqual(
    [s.dndKey("ann"), s.closedDmsKey("ann"), s.loadoutKey("ann"), s.USERNAME_KEY, s.DISCLAIMER_KEY],
    ["varrel-launcher-dnd-ann", "varrel-launcher-closed-dms-ann", "varrel-launcher-loadout-ann", "varrel-launcher-username", "disclaimer_agreed_v1"],
  );
});

test("the page owns the sign-in screen's timers, the current sign-in and the kept sign-in; its end stops them all", (t) => {
  fakeTimers(t);
  const frames = new Map();
  let next = 0;
  globalThis.requestAnimationFrame = (fn) => (frames.set(++next, fn), next);
  globalThis.cancelAnimationFrame = (id) => frames.delete(id);
  try {
    const page = new sessions.Page();
    const fired = [];
    const poll = page.repeat("poll", 5, () => fired.push("poll"));
    assert.equal(page.is("poll", poll), true);
    const again = page.repeat("poll", 5, () => fired.push("poll 2"));
    assert.deepEqual([page.is("poll", poll), page.is("poll", again)], [false, true], "a timer of the same name replaces the one before");
    page.once("step", 1_000, () => fired.push("step"));
    const session = page.begin("ann");
    session.frame("batch", () => fired.push("frame"));
    session.frame("batch", () => fired.push("second frame"));
    assert.equal(frames.size, 1, "one frame of a name waits at a time");
    page.keepSignIn("ann", "secret");
    assert.equal(page.running, 2);
    mock.timers.tick(12);
    assert.ok(fired.includes("poll 2") && !fired.includes("poll"));
    page.end();
    assert.deepEqual([page.running, session.running, session.active(), page.session, page.pendingSignIn(), frames.size], [0, 0, false, null, null, 0]);
    const count = fired.length;
    page.once("late", 1, () => fired.push("late"));
    assert.equal(page.repeat("late", 1, () => fired.push("late")), null, "an ended page sets no timer");
    mock.timers.tick(20);
    assert.equal(fired.length, count);
  } finally {
    delete globalThis.requestAnimationFrame;
    delete globalThis.cancelAnimationFrame;
  }
});
