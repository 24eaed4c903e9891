// The reducers: what each arrival and intent does to the page's state, and that the state they
// are given stays as it was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const { reduce } = await load("rules/reduce.ts");
const { initialState } = await load("rules/state.ts");

const signedIn = (extra = {}) => {
  let s = reduce(initialState(), { type: "signIn/succeeded", reply: { success: true, username: "Me" }, typedName: "me", automatic: false, now: 1, disclaimerAgreed: true });
  return { ...s, ...extra };
};
const chatMessage = (channel, sender, message = "hi") => ({ type: "socket/message", now: 5, message: { type: "NewChatMessage", payload: { channel, sender_username: sender, sent_at: "2026-05-01T10:00:00Z", message } } });
const frozen = (s) => JSON.stringify({ ...s, chat: { ...s.chat, messages: [...s.chat.messages], closedDms: [...s.chat.closedDms], unreadChannels: [...s.chat.unreadChannels] } });

test("an arriving chat message: stored, marked, its channel opened or reopened, or dropped", () => {
  const chatShown = (s, channel) => ({ ...s, ui: { ...s.ui, socialView: "chat" }, chat: { ...s.chat, activeChannel: channel } });
  const closed = (s, channel) => ({ ...s, chat: { ...s.chat, closedDms: new Set([channel]) } });
  const cases = [
    // [what, state, action, open channels, active, unread, stored count of the channel]
    ["global while the chat shows it", chatShown(signedIn(), "global"), chatMessage("global", "bob"), ["global"], "global", [], 1],
    ["global while another view shows", signedIn(), chatMessage("global", "bob"), ["global"], "global", ["global"], 1],
    ["a new DM channel opens with a mark", chatShown(signedIn(), "global"), chatMessage("dm:Me:bob", "bob"), ["global", "dm:Me:bob"], "global", ["dm:Me:bob"], 1],
    ["a closed DM reopens and becomes active", chatShown(closed(signedIn(), "dm:Me:bob"), "global"), chatMessage("dm:Me:bob", "bob"), ["global", "dm:Me:bob"], "dm:Me:bob", [], 1],
    ["another's DM under do-not-disturb leaves no trace", { ...signedIn(), doNotDisturb: true }, chatMessage("dm:Me:bob", "bob"), ["global"], "global", [], 0],
    ["the own DM under do-not-disturb still comes", { ...signedIn(), doNotDisturb: true }, chatMessage("dm:Me:bob", "Me"), ["global", "dm:Me:bob"], "global", ["dm:Me:bob"], 1],
    ["a message without a channel changes nothing", signedIn(), { type: "socket/message", now: 5, message: { type: "NewChatMessage", payload: { message: "x" } } }, ["global"], "global", [], 0],
  ];
  for (const [what, s, action, open, active, unread, count] of cases) {
    const before = frozen(s);
    const next = reduce(s, action);
    assert.equal(frozen(s), before, `${what}: the given state stays`);
    const channel = action.message.payload.channel ?? "global";
    assert.deepEqual(next.chat.openChannels, open, what);
    assert.equal(next.chat.activeChannel, active, what);
    assert.deepEqual([...next.chat.unreadChannels], unread, what);
    assert.equal((next.chat.messages.get(channel) ?? []).length, count, what);
    if (next.chat.closedDms.has(channel)) assert.fail(`${what}: the channel stays closed`);
  }
  // A new line appends: the entries already there are the same objects.
  const one = reduce(chatShown(signedIn(), "global"), chatMessage("global", "bob", "one"));
  const two = reduce(one, chatMessage("global", "bob", "two"));
  assert.equal(two.chat.messages.get("global")[0], one.chat.messages.get("global")[0]);
  assert.notEqual(two.chat.messages.get("global"), one.chat.messages.get("global"));
});

test("chat messages booked together end as the same messages booked one by one, in order", () => {
  const payload = (channel, sender, message) => chatMessage(channel, sender, message).message.payload;
  const start = (extra) => ({ ...signedIn(extra), ui: { ...signedIn().ui, socialView: "chat" } });
  const closed = (s, channel) => ({ ...s, chat: { ...s.chat, closedDms: new Set([channel]) } });
  const cases = [
    ["the shown channel and a new DM", start(), [payload("global", "bob", "1"), payload("dm:Me:bob", "bob", "2"), payload("global", "ann", "3")]],
    ["a closed DM reopens in the middle of a burst", closed(start(), "dm:Me:bob"), [payload("global", "bob", "1"), payload("dm:Me:bob", "bob", "2"), payload("dm:Me:bob", "Me", "3"), payload("global", "ann", "4")]],
    ["do-not-disturb drops another's DM, keeps the own", start({ doNotDisturb: true }), [payload("dm:Me:bob", "bob", "1"), payload("dm:Me:bob", "Me", "2"), payload("dm:Me:ann", "ann", "3")]],
    ["payloads without a channel are left out", start(), [{ message: "x" }, payload("global", "bob", "1"), "junk"]],
  ];
  const chatOf = (s) => ({ ...s.chat, messages: [...s.chat.messages], closedDms: [...s.chat.closedDms], unreadChannels: [...s.chat.unreadChannels] });
  for (const [what, s, payloads] of cases) {
    const before = frozen(s);
    const together = reduce(s, { type: "socket/chat", payloads });
    const oneByOne = payloads.reduce((at, p) => reduce(at, { type: "socket/message", now: 5, message: { type: "NewChatMessage", payload: p } }), s);
    assert.deepEqual(chatOf(together), chatOf(oneByOne), what);
    assert.equal(frozen(s), before, `${what}: the given state stays`);
  }
  // Nothing booked, nothing changed.
  const s = start({ doNotDisturb: true });
  assert.equal(reduce(s, { type: "socket/chat", payloads: [payload("dm:Me:bob", "bob", "1")] }), s);
  assert.equal(reduce(s, { type: "socket/chat", payloads: [] }), s);
});

test("opening the Chat tab clears every mark; a DM that closes leaves its messages and makes global active", () => {
  let s = reduce(signedIn(), chatMessage("dm:Me:bob", "bob"));
  s = reduce(s, chatMessage("global", "ann"));
  assert.deepEqual([...s.chat.unreadChannels].sort(), ["dm:Me:bob", "global"]);
  s = reduce(s, { type: "social/view", view: "chat" });
  assert.deepEqual([...s.chat.unreadChannels], []);
  s = reduce(s, { type: "chat/open", channel: "dm:Me:bob", activate: true, clearUnread: true });
  s = reduce(s, { type: "chat/closeDm", channel: "dm:Me:bob" });
  assert.deepEqual([s.chat.activeChannel, s.chat.openChannels, [...s.chat.closedDms], s.chat.messages.get("dm:Me:bob").length], ["global", ["global"], ["dm:Me:bob"], 1]);
  assert.equal(reduce(s, { type: "chat/closeDm", channel: "global" }), s, "global does not close");
});

test("party updates: the party, its channel once, and the invite dialog's first invite", () => {
  const party = (id, invites) => ({ type: "socket/message", now: 1, message: { type: "PartyStateUpdate", payload: { party: id ? { id, leader: "Me", members: [] } : null, invites } } });
  const alice = { inviter_username: "alice", party_id: "pA" };
  const bob = { inviter_username: "bob", party_id: "pB" };
  let s = reduce(signedIn(), party("p1", [alice, bob]));
  assert.deepEqual([s.chat.openChannels, s.shownInvite?.inviter_username], [["global", "party:p1"], "alice"]);
  s = reduce(s, party("p1", [bob]));
  assert.equal(s.shownInvite.inviter_username, "alice", "an open dialog keeps its invite");
  s = reduce(s, { type: "invite/closed" });
  s = reduce(s, party("p2", [bob]));
  assert.deepEqual([s.chat.openChannels, s.shownInvite?.inviter_username], [["global", "party:p1", "party:p2"], "bob"]);
  s = reduce(s, party(null, null));
  assert.deepEqual([s.party, s.partyInvites, s.shownInvite], [null, [], null]);
  assert.equal(reduce(s, { type: "socket/message", now: 1, message: { type: "PartyStateUpdate", payload: "junk" } }), s);
});

test("the own queue: joined, adopted by the party's start, reset with or without the active matches", () => {
  const match = { instance_id: "m", queue_id: 1 };
  const cases = [
    ["a join", [{ type: "queue/joined", queueId: 2, now: 7 }], { inQueueFor: 2, start: 7, type: "Searching", matches: 1 }],
    ["a party start keeps no status", [{ type: "socket/message", now: 9, message: { type: "PartyQueueUpdate", payload: { action: "started", queue_id: 3 } } }], { inQueueFor: 3, start: 9, type: null, matches: 1 }],
    ["a party stop clears the matches", [{ type: "queue/joined", queueId: 2, now: 7 }, { type: "socket/message", now: 9, message: { type: "PartyQueueUpdate", payload: { action: "stopped" } } }], { inQueueFor: null, start: null, type: null, matches: 0 }],
    ["a cancel keeps them", [{ type: "queue/joined", queueId: 2, now: 7 }, { type: "queue/reset", keepActiveMatches: true }], { inQueueFor: null, start: null, type: null, matches: 1 }],
    [
      "an idle own status resets it, keeping the matches",
      [{ type: "queue/joined", queueId: 2, now: 7 }, { type: "socket/message", now: 9, message: { type: "QueueStatusUpdate", payload: { status: { type: "Searching", payload: { queue_id: 2 } }, players_in_queue: 0 } } }],
      { inQueueFor: null, start: null, type: null, matches: 1 },
    ],
    ["an unknown party action changes nothing", [{ type: "socket/message", now: 9, message: { type: "PartyQueueUpdate", payload: { action: "paused" } } }], { inQueueFor: null, start: null, type: null, matches: 1 }],
  ];
  for (const [what, actions, want] of cases) {
    let s = signedIn({ activeMatches: [match] });
    for (const a of actions) s = reduce(s, a);
    assert.deepEqual(
      { inQueueFor: s.ui.inQueueFor, start: s.ui.queueStartTime, type: s.ui.queueStatus?.statusType ?? null, matches: s.activeMatches.length },
      want,
      what,
    );
  }
  // The countdown: started once, ticks down to 0, and a reset stops it.
  let s = reduce(signedIn(), { type: "countdown/start" });
  assert.deepEqual([s.ui.isLaunchingGame, s.ui.launchCountdown], [true, 5]);
  for (let i = 0; i < 7; i++) s = reduce(s, { type: "countdown/tick" });
  assert.equal(s.ui.launchCountdown, 0);
  s = reduce(s, { type: "queue/reset", keepActiveMatches: true });
  assert.deepEqual([s.ui.isLaunchingGame, s.ui.launchCountdown], [false, null]);
});

test("sign-in and logout: what the reply sets, what a logout resets and what it keeps", () => {
  const reply = {
    success: true,
    username: "Me",
    is_dev: true,
    initial_party_state: { party: { id: "p" }, invites: [{ inviter_username: "x" }] },
    initial_friends_list: [{ username: "f" }],
    active_matches: [{}],
    initial_queue_status: { status: { type: "Found", payload: { queue_id: 4 } }, is_in_match: true },
  };
  const form = reduce(initialState(), { type: "signIn/succeeded", reply, typedName: "me", automatic: false, now: 3, disclaimerAgreed: false });
  assert.deepEqual(
    [form.isLoggedIn, form.username, form.isDev, form.partyInvites.length, form.friendsList.length, form.ui.inQueueFor, form.disclaimerOpen, form.backdropPaused],
    [true, "Me", true, 1, 1, 4, true, true],
  );
  const automatic = reduce(initialState(), { type: "signIn/succeeded", reply, typedName: "me", automatic: true, now: 3, disclaimerAgreed: true });
  assert.deepEqual([automatic.ui.inQueueFor, automatic.queueStatuses.size, automatic.disclaimerOpen, automatic.backdropPaused], [null, 0, false, false]);
  assert.equal(reduce(initialState(), { type: "signIn/succeeded", reply: { success: true }, typedName: "typed", automatic: false, now: 1, disclaimerAgreed: true }).username, "typed");

  let s = { ...form, doNotDisturb: true, window: "settings", files: { ...form.files, open: true }, selected: { ...form.selected, classId: 9 } };
  s = reduce(s, { type: "session/ended" });
  assert.deepEqual(
    [s.isLoggedIn, s.username, s.party, s.window, s.files.open, s.disclaimerOpen, s.shownInvite, s.backdropPaused, s.ui.inQueueFor],
    [false, null, null, null, false, false, null, false, null],
  );
  assert.deepEqual([s.doNotDisturb, s.selected.classId], [true, 9], "kept across the logout");
  assert.deepEqual([s.auth.loginPasswordDrawn, s.auth.registerPasswordDrawn], [1, 1], "both typed passwords are forgotten");
});

test("the loadout: a class brings its first skin, the chosen class changes nothing, an item sets its tab's field", () => {
  const catalogue = { classes: [{ id: 1, name: "A", skins: [{ id: 11, name: "a" }] }, { id: 2, name: "B", skins: [] }], chickens: [], mounts: [], contrails: [], map_markers: [] };
  let s = { ...signedIn(), customizationData: catalogue };
  s = reduce(s, { type: "loadout/chooseClass", classId: 1 });
  assert.deepEqual([s.selected.classId, s.selected.skinId], [1, 11]);
  assert.equal(reduce(s, { type: "loadout/chooseClass", classId: 1 }), s);
  s = reduce(s, { type: "loadout/chooseClass", classId: 2 });
  assert.deepEqual([s.selected.classId, s.selected.skinId], [2, 11], "a class without skins keeps the skin");
  assert.equal(reduce(s, { type: "loadout/chooseClass", classId: 99 }), s);
  s = reduce(s, { type: "loadout/chooseItem", itemType: "mapmarker", id: 5 });
  assert.equal(s.selected.mapMarkerId, 5);
  assert.equal(reduce(s, { type: "loadout/chooseItem", itemType: "hat", id: 5 }), s);
  // Pictures: cached per type, a missing one marked for the drawing only.
  s = reduce(s, { type: "pictures/arrived", itemType: "chicken", id: 3, picture: "data:image/png;base64,AA==" });
  s = reduce(s, { type: "pictures/missing", itemType: "chicken", id: 4 });
  assert.deepEqual([s.assetCache.get("chicken").get(3), s.missingPictures.has("chicken:4")], ["data:image/png;base64,AA==", true]);
  s = reduce(s, { type: "pictures/drawing" });
  assert.deepEqual([s.assetCache.get("chicken").size, s.missingPictures.size], [1, 0]);
});

test("an unknown action leaves the state as it is", () => {
  const s = signedIn();
  for (const type of ["nothing/here", "logout", "queue/start"]) assert.equal(reduce(s, { type }), s, type);
  assert.equal(reduce(s, { type: "socket/message", now: 1, message: { type: "Whatever", payload: {} } }), s);
  assert.equal(reduce(s, { type: "socket/message", now: 1, message: "not an object" }), s);
});
