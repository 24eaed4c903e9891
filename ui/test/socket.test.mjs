// The rules behind the WebSocket messages: queue statuses in the page's form, what a pushed
// status does to the player's own queue, the sign-in's queue state, chat filing and the
// post-launch check's verdicts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const m = await load("rules/messages.ts");

const found = (queueId, extra = {}) => ({
  status: { type: "Found", payload: { queue_id: queueId, server_ip: "10.0.0.5", server_port: 7777 } },
  players_in_queue: 8,
  is_in_match: true,
  ...extra,
});
const searching = (queueId, players, extra = {}) => ({ status: { type: "Searching", payload: { queue_id: queueId } }, players_in_queue: players, ...extra });

test("queue statuses in the page's form, from every shape they arrive in", () => {
  const cases = [
    [
      "nothing",
      undefined,
      { type: "Searching", payload: { queue_id: null }, players: 0, found: null, flags: [false, false, false], queueId: null },
    ],
    ["null", null, { type: "Searching", payload: { queue_id: null }, players: 0, found: null, flags: [false, false, false], queueId: null }],
    [
      "a pushed message (its payload is the status)",
      { type: "QueueStatusUpdate", payload: found(3, { match_found_at: "2025-01-01", can_spectate: 1 }) },
      {
        type: "Found",
        payload: { queue_id: 3, server_ip: "10.0.0.5", server_port: 7777 },
        players: 8,
        found: "2025-01-01",
        flags: [true, false, true],
        queueId: 3,
      },
    ],
    [
      "a message whose payload is null counts as the record itself",
      { payload: null, status: { type: "Spawning", payload: { queue_id: 2, percentage: 40 } }, players_in_queue: "5" },
      { type: "Spawning", payload: { queue_id: 2, percentage: 40 }, players: 5, found: null, flags: [false, false, false], queueId: 2 },
    ],
    [
      "numeric text counts, other values give 0",
      { status: { payload: { queue_id: 1 } }, players_in_queue: "many", can_join_match: "yes" },
      { type: "Searching", payload: { queue_id: 1 }, players: 0, found: null, flags: [false, true, false], queueId: 1 },
    ],
    [
      "an infinite count gives 0, a status without payload has no queue",
      { status: { type: null }, players_in_queue: Infinity },
      { type: "Searching", payload: { queue_id: null }, players: 0, found: null, flags: [false, false, false], queueId: null },
    ],
  ];
  for (const [what, input, want] of cases) {
    const u = m.normalizeQueueStatus(input);
    assert.deepEqual(
      {
        type: u.status.type,
        payload: u.status.payload,
        players: u.players_in_queue,
        found: u.match_found_at,
        flags: [u.is_in_match, u.can_join_match, u.can_spectate],
        queueId: u.queueId,
      },
      want,
      what,
    );
    assert.equal(u.statusType, u.status.type, what);
    // Normalising twice gives the same record.
    assert.deepEqual(m.normalizeQueueStatus(u), u, `${what}: twice`);
    assert.deepEqual(m.normalizeQueueStatus(m.normalizeQueueStatus(u)), u, `${what}: three times`);
  }
  // The queue id comes first in the payload.
  assert.deepEqual(Object.keys(m.normalizeQueueStatus({ status: { payload: { percentage: 1, queue_id: 4 } } }).status.payload), ["queue_id", "percentage"]);
});

function fields(ui = {}, statuses = []) {
  return {
    queueStatuses: new Map(statuses.map((s) => [s.queueId, s])),
    ui: { inQueueFor: null, queueStatus: null, queueStartTime: null, isLaunchingGame: false, ...ui },
  };
}

test("a pushed queue status: stored per queue, idle ones dropped, the own queue followed", () => {
  const own = m.normalizeQueueStatus(searching(1, 3));
  const cases = [
    // [what, fields, pushed, reaction, stored queue ids, own queue, own status type, start time]
    ["another queue's count is stored", fields(), searching(2, 4), "render", [2], null, null, null],
    ["another queue that went idle is dropped", fields({}, [m.normalizeQueueStatus(searching(2, 4))]), searching(2, 0), "render", [], null, null, null],
    ["a status without a queue id is not stored (and resets nothing that is set)", fields({ inQueueFor: 1, queueStatus: own, queueStartTime: 5 }), { status: { type: "Searching" }, players_in_queue: 2 }, "render", [], 1, "Searching", 5],
    ["the own queue's count becomes the own status", fields({ inQueueFor: 1, queueStatus: own, queueStartTime: 5 }), searching(1, 6), "render", [1], 1, "Searching", 5],
    ["the own queue going idle resets it", fields({ inQueueFor: 1, queueStatus: own, queueStartTime: 5 }), searching(1, 0), "reset", [1], 1, "Searching", 5],
    ["an idle own status during a launch does not reset", fields({ inQueueFor: 1, queueStatus: own, queueStartTime: 5, isLaunchingGame: true }), searching(1, 0), "render", [1], 1, "Searching", 5],
    ["a match is adopted as the own queue at its receipt", fields(), found(7), "render", [7], 7, "Found", 1000],
    ["a found match is taken over by the own queue", fields({ inQueueFor: 1, queueStatus: own, queueStartTime: 5 }), found(1), "render", [1], 1, "Found", 5],
    [
      "a second found match during the launch is stored only",
      fields({ inQueueFor: 1, queueStatus: m.normalizeQueueStatus(found(1)), queueStartTime: 5, isLaunchingGame: true }),
      found(1, { players_in_queue: 9 }),
      "ignore",
      [1],
      1,
      "Found",
      5,
    ],
    ["an idle status without a queue while in none resets (nothing to reset)", fields(), { status: {} }, "reset", [], null, null, null],
  ];
  for (const [what, s, pushed, reaction, stored, ownQueue, ownType, start] of cases) {
    assert.equal(m.applyQueueStatusUpdate(s, pushed, 1000), reaction, what);
    assert.deepEqual([...s.queueStatuses.keys()], stored, what);
    assert.equal(s.ui.inQueueFor, ownQueue, what);
    assert.equal(s.ui.queueStatus?.statusType ?? null, ownType, what);
    assert.equal(s.ui.queueStartTime, start, what);
  }
  // A queue the own status names keeps its idle entry.
  const s = fields({ queueStatus: m.normalizeQueueStatus(searching(4, 1)) });
  m.applyQueueStatusUpdate(s, searching(4, 0), 1);
  assert.ok(s.queueStatuses.has(4));
  // The second Found leaves the held status as it was.
  const launching = fields({ inQueueFor: 1, queueStatus: m.normalizeQueueStatus(found(1)), isLaunchingGame: true });
  m.applyQueueStatusUpdate(launching, found(1, { players_in_queue: 9 }), 1);
  assert.equal(launching.ui.queueStatus.players_in_queue, 8);
  assert.equal(launching.queueStatuses.get(1).players_in_queue, 9);
});

test("the sign-in reply's queue state: the own status, the own match, spectatable matches", () => {
  const s = fields();
  m.restoreQueueState(
    s,
    found(2),
    [
      { queue_id: 5, can_spectate: true, server_ip: "10.0.0.9", server_port: 7001 },
      { queue_id: 6, can_spectate: false },
      { can_spectate: true },
      "junk",
    ],
    42,
  );
  assert.deepEqual([s.ui.inQueueFor, s.ui.queueStatus.statusType, s.ui.queueStartTime], [2, "Found", 42]);
  assert.deepEqual([...s.queueStatuses.keys()], [2, 5]);
  const spectatable = s.queueStatuses.get(5);
  assert.deepEqual([spectatable.statusType, spectatable.can_spectate, spectatable.is_in_match, spectatable.status.payload.server_port], ["Found", true, false, 7001]);
  // A status without a match sets no own queue.
  const quiet = fields();
  m.restoreQueueState(quiet, searching(3, 2), null, 42);
  assert.deepEqual([quiet.ui.inQueueFor, quiet.ui.queueStatus.queueId, quiet.ui.queueStartTime], [null, 3, null]);
});

test("post-launch check verdicts and the progress that ends a clean run", () => {
  for (const [status, failed] of [
    ["corruptOrModified", true],
    ["updateRequired", true],
    ["notInstalled", true],
    ["upToDate", false],
    ["tgModUpdateRequired", false],
    [undefined, false],
  ])
    assert.equal(m.checkFailed(status), failed, String(status));
  for (const [report, done] of [
    [{ progress: 1, status_text: "Verification complete!" }, true],
    [{ progress: 1.2, status_text: "Critical component (DeDor.u) requires an update." }, true],
    [{ progress: 1, status_text: "Verification failed. 2 files corrupt or missing." }, false],
    [{ progress: 1, status_text: "Verification FAILED" }, true],
    [{ progress: 0.5, status_text: "Verifying: a (1/2)" }, false],
    [{ progress: 1, status_text: "Verifying: Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u (5/5)" }, false],
    [{ progress: "1", status_text: "Verification complete!" }, true],
    [null, false],
  ])
    assert.equal(m.progressCompletes(report), done, JSON.stringify(report));
});
