// The play hub's rules: visible queues, the state of a queue row, clock texts, the launch
// arguments with their defaults, the reconnect poll's answers and the launcher update gate.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const q = await load("rules/queue.ts");
const m = await load("rules/messages.ts");

test("developer-only queues show only to developers, in list order", () => {
  const list = [
    { id: 1, name: "Solo" },
    { id: 2, name: "Dev", is_dev_only: true },
    { id: 3, name: "Duo", is_dev_only: false },
    "junk",
  ];
  assert.deepEqual(q.visibleQueues(list, false).map((x) => x.id), [1, 3]);
  assert.deepEqual(q.visibleQueues(list, true).map((x) => x.id), [1, 2, 3]);
  assert.deepEqual(q.visibleQueues(null, true), []);
});

test("the row state of a queue, first match wins", () => {
  const status = (type, extra = {}) => ({ status: { type, payload: { queue_id: 1 } }, ...extra });
  const duo = { id: "p", leader: "me", members: [{ username: "me" }, { username: "ann" }] };
  const cases = [
    ["own queue, spawning", { inQueueFor: 1, ownStatus: status("Spawning") }, "own-spawning"],
    ["own queue, searching", { inQueueFor: 1, ownStatus: status("Searching") }, "own-searching"],
    ["own queue, found", { inQueueFor: 1, ownStatus: status("Found") }, "own-searching"],
    ["own queue without a status yet (party start)", { inQueueFor: 1, ownStatus: null }, "own-searching"],
    ["own queue beats a joinable match", { inQueueFor: 1, ownStatus: null, storedStatus: status("Searching", { can_join_match: true }) }, "own-searching"],
    ["a forming match to join", { storedStatus: status("Searching", { can_join_match: true }) }, "quick-join"],
    ["another queue's forming match while queued elsewhere", { inQueueFor: 2, storedStatus: status("Spawning", { can_join_match: true }) }, "quick-join"],
    ["a server in preparation", { storedStatus: status("Spawning") }, "preparing"],
    ["leader of a party of two", { party: duo }, "party-start"],
    ["member of a party of two", { party: duo, username: "ann" }, "party-waiting"],
    ["a party of one counts as none", { party: { id: "p", leader: "me", members: [{ username: "me" }] } }, "join-queue"],
    ["nothing known", {}, "join-queue"],
  ];
  for (const [what, ctx, want] of cases)
    assert.equal(q.queueRowState(1, { inQueueFor: null, ownStatus: null, storedStatus: undefined, party: null, username: "me", ...ctx }), want, what);
});

test("mm:ss of queue and match clocks, and the texts of a row", () => {
  for (const [secs, want] of [
    [0, "00:00"],
    [9, "00:09"],
    [65, "01:05"],
    [599.9, "09:59"],
    [3600, "60:00"],
    [6005, "100:05"],
    [-4, "00:00"],
    [null, "00:00"],
    ["75", "01:15"],
  ])
    assert.equal(q.mmss(secs), want, String(secs));
  assert.equal(q.secondsSince(null, 5000), 0);
  assert.equal(q.secondsSince(1000, 62_999), 61);
  assert.equal(q.secondsSince(5000, 1000), 0);
  const st = (payload) => m.normalizeQueueStatus({ status: { type: "Spawning", payload: { queue_id: 1, ...payload } } });
  assert.equal(q.spawningText(st({})), "Preparing server... (0%)");
  assert.equal(q.spawningText(st({ status_message: "Booting map", percentage: 45 })), "Booting map (45%)");
  assert.equal(q.quickJoinText(st({})), "A match is forming!");
  assert.equal(q.quickJoinText(st({ status_message: "2 spots left" })), "2 spots left");
  for (const [count, want] of [[null, "--"], [undefined, "--"], [0, "--"], [12, "12"]]) assert.equal(q.onlineCountText(count), want);
});

test("ports and queue ids from the page's elements become integers", () => {
  for (const [v, want] of [
    ["7777", 7777],
    [" 42 ", 42],
    [7, 7],
    ["-3", -3],
    ["7.5", null],
    [7.5, null],
    ["", null],
    ["12a", null],
    [undefined, null],
  ])
    assert.equal(q.toInteger(v), want, JSON.stringify(v));
});

test("the launch arguments: loadout defaults for spectating and reconnecting, the bots flag, the party", () => {
  const none = { classId: null, skinId: null, chickenId: null, mountId: null, contrailId: null, mapMarkerId: null };
  const mine = { classId: 2494, skinId: "23256", chickenId: 23274, mountId: 12616, contrailId: 23383, mapMarkerId: 24069 };
  const base = { installPath: "/games", version: "1.0.0", address: "10.0.0.5", port: "7777", username: "me", party: null, selected: mine, spectate: false, reconnect: false, fillBots: true };
  const args = (extra) => q.launchArguments({ ...base, ...extra });

  assert.deepEqual(args({}), {
    installPath: "/games",
    version: "1.0.0",
    serverIp: "10.0.0.5",
    serverPort: 7777,
    username: "me",
    partyId: null,
    classId: 2494,
    skinId: 23256,
    headId: 23274,
    mountId: 12616,
    contrailId: 23383,
    mapMarkerId: 24069,
    fillTeamWithBots: true,
    fillTeamWithHumans: false,
    isReconnect: false,
  });
  assert.deepEqual(Object.keys(args({})), ["installPath", "version", "serverIp", "serverPort", "username", "partyId", "classId", "skinId", "headId", "mountId", "contrailId", "mapMarkerId", "fillTeamWithBots", "fillTeamWithHumans", "isReconnect"]);
  const pick = (a) => [a.classId, a.skinId, a.headId, a.mountId, a.contrailId, a.mapMarkerId, a.fillTeamWithBots, a.isReconnect];
  const cases = [
    ["spectate with nothing selected", { selected: none, spectate: true }, [2285, 14173, 23274, 12616, 23383, 24069, false, false]],
    ["reconnect with nothing selected keeps the bots box", { selected: none, reconnect: true, fillBots: true }, [2285, 14173, 23274, 12616, 23383, 24069, true, true]],
    ["reconnect with the box cleared", { selected: none, reconnect: true, fillBots: false }, [2285, 14173, 23274, 12616, 23383, 24069, false, true]],
    ["spectate keeps what is selected", { selected: { ...none, classId: 2496, mountId: 1 }, spectate: true }, [2496, 14173, 23274, 1, 23383, 24069, false, false]],
    ["a normal join sends the selection as it is", { selected: { ...mine, skinId: null } }, [2494, null, 23274, 12616, 23383, 24069, true, false]],
  ];
  for (const [what, extra, want] of cases) assert.deepEqual(pick(args(extra)), want, what);
  assert.equal(args({ party: { id: "p-9", leader: "me", members: [] } }).partyId, "p-9");
  assert.equal(args({ party: { id: 12 } }).partyId, "12");
  assert.equal(args({ port: 7001 }).serverPort, 7001);
});

test("reconnect poll answers: found, changed, gone, and ignored during a launch", () => {
  const a = { instance_id: "i-1", status: "In progress", server_ip: "10.0.0.5", server_port: 7777, queue_id: 1 };
  const b = { ...a, instance_id: "i-2" };
  const cases = [
    ["a match appears", [], { success: true, active_match: a }, false, ["i-1"], true],
    ["the same match again changes nothing", [a], { success: true, active_match: a }, false, ["i-1"], false],
    ["another match replaces it", [a], { success: true, active_match: b }, false, ["i-2"], true],
    ["the match ended", [a], { success: false, active_match: null }, false, [], true],
    ["a negative answer during a launch is ignored", [a], { success: false }, true, ["i-1"], false],
    ["success without a match counts as negative", [a], { success: true, active_match: null }, false, [], true],
    ["nothing before and nothing now", [], { success: false }, false, [], false],
    ["a reply that is no object", [a], "oops", false, [], true],
  ];
  for (const [what, current, reply, launching, ids, changed] of cases) {
    const out = q.reconnectOutcome(current, reply, launching);
    assert.deepEqual(out.matches.map((x) => x.instance_id), ids, what);
    assert.equal(out.changed, changed, what);
  }
  assert.equal(q.reconnectOutcome([a], {}, true).note, "Ignoring negative reconnect check during launch sequence...");
});

