// The readers of what arrives from outside: a bad entry is dropped and counted, a wrong-typed
// field takes its empty value, and what is left is what the views read.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const d = await load("rules/decode.ts");
const { reduce } = await load("rules/reduce.ts");
const { initialState } = await load("rules/state.ts");
const { restoreChoice } = await load("rules/loadout.ts");

const match = { instance_id: "m-1", status: "In progress", server_ip: "10.0.0.5", server_port: 7777, queue_id: 1 };
const watch = { queue_id: 2, queue_name: "Duo", players_remaining: 4, spectator_count: 1, elapsed_seconds: 65, server_ip: "10.0.0.6", server_port: 7778 };

test("socket messages: bad entries of their lists are dropped and counted, the good ones stay", () => {
  const cases = [
    // [what, message, payload read, dropped]
    ["a null beside a valid active match", { type: "ActiveMatchesUpdate", payload: [null, match] }, [match], 1],
    ["texts and lists are no matches", { type: "ActiveMatchesUpdate", payload: ["x", [match], 3, match] }, [match], 3],
    ["no list at all is an empty one", { type: "ActiveMatchesUpdate", payload: null }, [], 0],
    [
      "wrong-typed fields of a match take their empty value",
      { type: "ActiveMatchesUpdate", payload: [{ instance_id: null, status: { a: 1 }, server_ip: 5, server_port: "7001", queue_id: "x" }] },
      [{ instance_id: "", status: "", server_ip: "5", server_port: 7001, queue_id: null }],
      0,
    ],
    ["a null beside a valid spectatable match", { type: "SpectateMatchUpdate", payload: { matches: [watch, null] } }, { matches: [watch] }, 1],
    [
      "a spectatable match's counts that are no numbers read 0",
      { type: "SpectateMatchUpdate", payload: { matches: [{ ...watch, players_remaining: "many", elapsed_seconds: null }] } },
      { matches: [{ ...watch, players_remaining: 0, elapsed_seconds: 0 }] },
      0,
    ],
    ["matches absent", { type: "SpectateMatchUpdate", payload: {} }, { matches: [] }, 0],
    ["a friend without a name is dropped", { type: "FriendListUpdate", payload: [{ username: "ann", status: "accepted", is_online: true }, null, { status: "x" }] }, [{ username: "ann", status: "accepted", is_online: true }], 2],
    ["invites that are no objects are dropped", { type: "PartyStateUpdate", payload: { party: null, invites: [null, { inviter_username: "bob", party_id: "p" }] } }, { party: null, invites: [{ inviter_username: "bob", party_id: "p" }] }, 1],
    ["another kind passes as it came", { type: "PartyQueueUpdate", payload: { action: "started", queue_id: 2 } }, { action: "started", queue_id: 2 }, 0],
    ["a pushed online count", { type: "OnlineCountUpdate", payload: { online_players: 5 } }, { online_players: 5 }, 0],
    ["a pushed count of 0", { type: "OnlineCountUpdate", payload: { online_players: 0 } }, { online_players: 0 }, 0],
    ["a pushed count that is a record is unknown", { type: "OnlineCountUpdate", payload: { online_players: { n: 5 } } }, { online_players: null }, 0],
    ["a pushed count that is a list is unknown", { type: "OnlineCountUpdate", payload: { online_players: [1, 2] } }, { online_players: null }, 0],
    ["a pushed count that is true is unknown", { type: "OnlineCountUpdate", payload: { online_players: true } }, { online_players: null }, 0],
    ["a pushed count that is a long text is unknown", { type: "OnlineCountUpdate", payload: { online_players: "9".repeat(300) } }, { online_players: null }, 0],
    ["a pushed count without a payload is unknown", { type: "OnlineCountUpdate", payload: "12" }, { online_players: null }, 0],
  ];
  for (const [what, message, payload, dropped] of cases) {
    const out = d.readSocketMessage(message);
    assert.deepEqual(out.value, { type: message.type, payload }, what);
    assert.equal(out.dropped, dropped, what);
  }
  for (const junk of [null, "text", 5, [], { payload: 1 }, { type: 7 }]) assert.equal(d.readSocketMessage(junk).value, null, JSON.stringify(junk));
});

test("one bad entry does not take the region: the state keeps the valid match's reconnect row and the spectate list", () => {
  let s = reduce(initialState(), { type: "signIn/succeeded", reply: { success: true, username: "Me", active_matches: [null, match] }, typedName: "me", automatic: true, now: 1, disclaimerAgreed: true });
  assert.deepEqual(s.activeMatches, [match], "the sign-in reply's list is read the same way");
  const push = (m) => ({ type: "socket/message", now: 2, message: d.readSocketMessage(m).value });
  s = reduce(s, push({ type: "ActiveMatchesUpdate", payload: [match, null] }));
  s = reduce(s, push({ type: "SpectateMatchUpdate", payload: { matches: [null, watch] } }));
  assert.deepEqual([s.activeMatches, s.spectateMatches], [[match], [watch]]);
  // Every entry the views read is an object with its fields.
  for (const m of [...s.activeMatches, ...s.spectateMatches]) assert.equal(typeof m.server_ip, "string");
});

test("the catalogue: a wrong-typed one reads as empty, bad items are dropped, good ones keep their fields", () => {
  const empty = { classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] };
  const skin = { id: 14173, name: "Knight" };
  const cases = [
    ["classes a text, chickens null", { classes: "nope", chickens: null }, empty, 0],
    ["an empty object", {}, empty, 0],
    ["not an object", "catalogue", empty, 0],
    [
      "items without an integer id or no objects are dropped (the lists' own entries counted)",
      { classes: [{ id: 1, name: "Knight", skins: [skin, null, { id: "x" }] }, null], chickens: [{ id: 5, name: 7 }, { name: "no id" }], mounts: [3], contrails: [], map_markers: [{ id: 9, name: "Pin", image_url: "u" }] },
      { classes: [{ id: 1, name: "Knight", skins: [skin] }], chickens: [{ id: 5, name: "7" }], mounts: [], contrails: [], map_markers: [{ id: 9, name: "Pin", image_url: "u" }] },
      3,
    ],
    ["a class whose skins are no list has none", { classes: [{ id: 1, name: "A", skins: "all" }] }, { ...empty, classes: [{ id: 1, name: "A", skins: [] }] }, 0],
  ];
  for (const [what, input, want, dropped] of cases) {
    const out = d.readCatalogue(input);
    assert.deepEqual(out.value, want, what);
    assert.equal(out.dropped, dropped, what);
  }
  // Taken into the state, a wrong-typed catalogue is an empty one, and the loadout's restore goes on with it.
  const s = reduce(initialState(), { type: "lists/loaded", catalogue: { classes: "nope", chickens: null }, queues: [null, { id: 1, name: "Solo" }, { id: "?" }], servers: null, unread: [] });
  assert.deepEqual(s.customizationData, empty);
  assert.deepEqual(s.queueList, [{ id: 1, name: "Solo", is_dev_only: false }]);
  assert.doesNotThrow(() => restoreChoice(null, s.selected, s.customizationData));
});

test("native payloads and the reconnect reply: numbers, texts and a match, or their empty values", () => {
  assert.deepEqual(d.readDownloadReport({ percentage: 40, status_text: "Downloading", speed_mbs: 2.5 }), { percentage: 40, status_text: "Downloading", speed_mbs: 2.5 });
  assert.deepEqual(d.readDownloadReport({ percentage: "40", status_text: null, speed_mbs: NaN }), { percentage: null, status_text: "", speed_mbs: null });
  assert.deepEqual(d.readDownloadReport(null), { percentage: null, status_text: "", speed_mbs: null });
  assert.deepEqual(d.readVerificationReport({ progress: "0.5", status_text: "Verifying: a (1/2)" }), { progress: 0.5, status_text: "Verifying: a (1/2)" });
  assert.deepEqual(d.readVerificationReport("x"), { progress: 0, status_text: "" });
  assert.deepEqual(d.readComponentReport({ status_text: 3 }), { status_text: "3" });
  assert.deepEqual(d.readReconnectReply({ success: true, active_match: match }), { success: true, active_match: match });
  assert.deepEqual(d.readReconnectReply({ success: true, active_match: "gone" }), { success: true, active_match: null });
  assert.deepEqual(d.readReconnectReply(null), { success: false, active_match: null });
});

test("the windows' and the updater's replies: a wrong type takes its empty value, never \"[object Object]\"", () => {
  // [what, reader, reply, read]
  const cases = [
    ["settings: a record stays as it came", "readSettingsRecord", { a: "1", keybindings: {} }, { a: "1", keybindings: {} }],
    ["settings: a text is an empty record", "readSettingsRecord", "nope", {}],
    ["settings: a list is an empty record", "readSettingsRecord", [1, "x"], {}],
    ["settings: a 1 MB text is an empty record", "readSettingsRecord", "n".repeat(1 << 20), {}],
    ["settings: null is an empty record", "readSettingsRecord", null, {}],
    ["preset: its texts", "readPreset", { name: "Low", description: "Fast", folder_name: "low" }, { name: "Low", description: "Fast", folder_name: "low" }],
    ["preset: a record as name reads empty", "readPreset", { name: { a: 1 }, description: ["x"], folder_name: "low" }, { name: "", description: "", folder_name: "low" }],
    ["preset: without a folder it is dropped", "readPreset", { name: "Low", folder_name: 3 }, null],
    ["preset: no object is dropped", "readPreset", "low", null],
    ["install path: a text", "readPath", "/games/realm", "/games/realm"],
    ["install path: a record reads empty", "readPath", {}, ""],
    ["install path: null reads empty", "readPath", null, ""],
    ["online count: a number", "readOnlineCount", { online_players: 12 }, 12],
    ["online count: a text is unknown", "readOnlineCount", { online_players: "12" }, null],
    ["online count: no record is unknown", "readOnlineCount", 12, null],
    ["update: available with a version", "readUpdateCheck", { available: true, version: "2.0.0", currentVersion: "1.0.0", rid: 4, body: "notes" }, { version: "2.0.0", currentVersion: "1.0.0", rid: 4, body: "notes" }],
    ["update: not available", "readUpdateCheck", { available: false, version: "2.0.0", rid: 4 }, null],
    ['update: available "yes" is not available', "readUpdateCheck", { available: "yes", version: "2.0.0", rid: 4 }, null],
    ["update: a version that is a record is no update", "readUpdateCheck", { available: true, version: { v: 2 }, rid: 4 }, null],
    ["update: a missing version is no update", "readUpdateCheck", { available: true, rid: 4 }, null],
    ["update: without a download handle it is no update", "readUpdateCheck", { available: true, version: "2.0.0", rid: "4" }, null],
    ["update: wrong-typed side fields take their empty value", "readUpdateCheck", { available: true, version: "2.0.0", currentVersion: {}, date: 5, rid: 1 }, { version: "2.0.0", currentVersion: "", rid: 1 }],
    ["update: null is no update", "readUpdateCheck", null, null],
  ];
  for (const [what, reader, reply, read] of cases) assert.deepEqual(d[reader](reply), read, what);
});
