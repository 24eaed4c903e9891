// The social panel's rules: channel names and labels, readers of stored and pushed values, the
// party rows, the unread bookkeeping and the do-not-disturb drop rule; the Discord link replies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const r = await load("rules/social.ts");
const d = await load("rules/discord.ts");
const { initialChat } = await load("rules/state.ts");

test("direct-message channels sort the two names by character code; labels and greetings name the other player", () => {
  const cases = [
    // own, other, channel, button label, greeting
    ["Tester", "bob", "dm:Tester:bob", "bob", "Welcome to bob chat!"],
    ["bob", "Tester", "dm:Tester:bob", "Tester", "Welcome to Tester chat!"],
    ["ann", "Zed", "dm:Zed:ann", "Zed", "Welcome to Zed chat!"],
    ["ann", "ann2", "dm:ann:ann2", "ann2", "Welcome to ann2 chat!"],
    ["ann", "ann", "dm:ann:ann", "ann", "Welcome to ann chat!"],
  ];
  for (const [own, other, channel, label, greet] of cases) {
    assert.equal(r.dmChannel(own, other), channel, `${own}/${other}`);
    assert.equal(r.channelLabel(channel, own), label, channel);
    assert.equal(r.greeting(channel, own), greet, channel);
  }
  for (const [channel, label] of [["global", "Global"], ["party:p7", "Party"], ["something", "Global"]]) {
    assert.equal(r.channelLabel(channel, "ann"), label);
    assert.equal(r.greeting(channel, "ann"), `Welcome to ${label} chat!`);
  }
  // A name with a colon: the button joins the other parts, the greeting takes the first.
  assert.equal(r.channelLabel("dm:a:b:ann", "ann"), "ab");
  assert.equal(r.greetingLabel("dm:a:b:ann", "ann"), "a");
  assert.equal(r.partyChannel("p9"), "party:p9");
});

test("stored values are read defensively: a closed-DM value that is not a JSON array counts as empty", () => {
  const cases = [
    [null, null],
    ['["dm:a:b","dm:a:c"]', ["dm:a:b", "dm:a:c"]],
    ["[]", []],
    ['["dm:a:b", 7, null, {"x":1}]', ["dm:a:b"]],
    ["{not json", []],
    ['"dm:a:b"', []],
    ['{"0":"dm:a:b"}', []],
    ["null", []],
    ["", []],
  ];
  for (const [stored, want] of cases) {
    const got = r.parseClosedDms(stored);
    assert.deepEqual(got === null ? null : [...got], want, String(stored));
  }
  assert.equal(r.serializeClosedDms(new Set(["dm:a:b"])), '["dm:a:b"]');
  for (const [stored, want] of [["true", true], ["false", false], [null, false], ["TRUE", false], ["1", false]])
    assert.equal(r.parseDoNotDisturb(stored), want, String(stored));
});

test("pushed lists are read defensively: null, wrong shapes and broken entries never throw", () => {
  assert.deepEqual(r.readFriends(null), []);
  assert.deepEqual(r.readFriends({ username: "x" }), []);
  assert.deepEqual(
    r.readFriends([{ username: "bob", status: "accepted", is_online: true }, null, 5, { status: "accepted" }, { username: "amy", status: "pending_received", is_online: "yes" }]),
    [
      { username: "bob", status: "accepted", is_online: true },
      { username: "amy", status: "pending_received", is_online: false },
    ],
  );
  const friends = r.readFriends([
    { username: "a", status: "accepted" },
    { username: "b", status: "accepted" },
    { username: "c", status: "pending_received" },
    { username: "d", status: "pending_sent" },
    { username: "e" },
  ]);
  assert.deepEqual(r.friendCounts(friends), { accepted: 2, requests: 3 });

  assert.equal(r.readParty(null), null);
  assert.equal(r.readParty("party"), null);
  assert.deepEqual(r.readParty({ id: 7, leader: "ann", members: [{ username: "ann", ready: true }, "bob", null, { ready: true }] }), {
    id: "7",
    leader: "ann",
    members: [
      { username: "ann", ready: true },
      { username: "bob", ready: false },
    ],
  });
  assert.deepEqual(r.readParty({ leader: "ann", members: null }), { id: "", leader: "ann", members: [] });
  assert.deepEqual(r.readInvites([{ inviter_username: "bob", party_id: "p1" }, null, "x"]), [{ inviter_username: "bob", party_id: "p1" }]);
  assert.deepEqual(r.readInvites(undefined), []);

  assert.deepEqual(r.readChannelList(["dm:a:b", 3, "", null, "dm:a:c"]), ["dm:a:b", "dm:a:c"]);
  assert.deepEqual(r.readChannelList({ channels: [] }), []);
  assert.equal(r.readChatMessage({ sender_username: "x", message: "m" }), null);
  assert.equal(r.readChatMessage(null), null);
  assert.deepEqual(r.readChatMessage({ channel: "global", sender_username: 5, message: 12, sent_at: "2026-01-01T10:05:00Z" }), {
    channel: "global",
    sender_username: "5",
    sent_at: "2026-01-01T10:05:00Z",
    message: "12",
  });
  assert.deepEqual(r.readHistory("nope", "global"), []);
  assert.deepEqual(
    r.readHistory([{ sender_username: "a", message: "hi" }, 3, { channel: "global", sender_username: "b", message: "yo" }], "global").map((m) => m.message),
    ["hi", "yo"],
  );
});

test("message times are two-digit hours and minutes; unreadable times are empty", () => {
  const t = r.messageTime("2026-03-04T09:07:00", "en-GB");
  assert.equal(t, "09:07");
  for (const bad of [null, undefined, "not a time", {}, []]) assert.equal(r.messageTime(bad), "", String(bad));
});

test("invite and add-friend names are trimmed; empty, blank and the own name send nothing", () => {
  const cases = [
    [" bob ", "ann", "bob"],
    ["bob", "ann", "bob"],
    ["ann", "ann", null],
    [" ann ", "ann", null],
    ["Ann", "ann", "Ann"],
    ["", "ann", null],
    ["   ", "ann", null],
  ];
  for (const [typed, own, want] of cases) assert.equal(r.formTarget(typed, own), want, JSON.stringify(typed));
});

test("party rows: the leader acts on the others, a member may leave, the leader of a group may disband", () => {
  const party = (leader, ...names) => r.readParty({ id: "p", leader, members: names.map((username) => ({ username })) });
  const rows = (p, own) => r.partyRows(p, own).map((row) => [row.username, row.isLeader, row.actions.join(",")]);
  assert.deepEqual(rows(party("ann", "ann", "bob", "cy"), "ann"), [
    ["ann", true, "disband"],
    ["bob", false, "promote-leader,kick-party-member"],
    ["cy", false, "promote-leader,kick-party-member"],
  ]);
  assert.deepEqual(rows(party("ann", "bob", "ann"), "bob"), [
    ["bob", false, "leave"],
    ["ann", true, ""],
  ]);
  // The leader of a party of one has no Disband.
  assert.deepEqual(rows(party("ann", "ann"), "ann"), [["ann", true, ""]]);
  // No party, or one without members: the solo row (no rows here).
  assert.deepEqual(rows(null, "ann"), []);
  assert.deepEqual(rows(party("ann"), "ann"), []);
});

test("unread direct messages open their channels unless closed; the first open one becomes active only over global", () => {
  const cases = [
    // closed, active before, list, open after, active after, unread after
    [[], "global", ["dm:a:b", "dm:a:c"], ["global", "dm:a:b", "dm:a:c"], "dm:a:b", ["dm:a:b", "dm:a:c"]],
    [["dm:a:b"], "global", ["dm:a:b", "dm:a:c"], ["global", "dm:a:c"], "dm:a:c", ["dm:a:c"]],
    [["dm:a:b"], "global", ["dm:a:b"], ["global"], "global", []],
    [[], "party:1", ["dm:a:b"], ["global", "party:1", "dm:a:b"], "party:1", ["dm:a:b"]],
    [[], "global", [], ["global"], "global", []],
  ];
  for (const [closed, active, list, open, activeAfter, unread] of cases) {
    const chat = initialChat();
    chat.closedDms = new Set(closed);
    if (active !== "global") chat.openChannels.push(active);
    chat.activeChannel = active;
    r.applyUnread(chat, list);
    assert.deepEqual([chat.openChannels, chat.activeChannel, [...chat.unreadChannels]], [open, activeAfter, unread], JSON.stringify(list));
  }
  // An already open channel is not listed twice.
  const chat = initialChat();
  chat.openChannels.push("dm:a:b");
  r.applyUnread(chat, ["dm:a:b"]);
  assert.deepEqual(chat.openChannels, ["global", "dm:a:b"]);
});

test("do-not-disturb drops other players' direct messages only", () => {
  const msg = (channel, sender) => ({ channel, sender_username: sender, sent_at: null, message: "m" });
  const cases = [
    [msg("dm:ann:bob", "bob"), true, true],
    [msg("dm:ann:bob", "ann"), true, false],
    [msg("global", "bob"), true, false],
    [msg("party:p1", "bob"), true, false],
    [msg("dm:ann:bob", "bob"), false, false],
  ];
  for (const [m, dnd, dropped] of cases) assert.equal(r.dropsMessage(m, dnd, "ann"), dropped, `${m.channel} ${m.sender_username} ${dnd}`);
});

test("an arriving message: a new DM channel opens, a closed one is left to reopen, unseen channels are marked", () => {
  const msg = (channel, sender = "bob") => ({ channel, sender_username: sender, sent_at: null, message: "m" });
  const opts = { doNotDisturb: false, own: "ann" };

  let chat = initialChat();
  let a = r.receiveMessage(chat, msg("dm:ann:bob"), opts);
  assert.deepEqual(a, { drop: false, reopen: false });
  assert.deepEqual(chat.openChannels, ["global", "dm:ann:bob"]);
  assert.equal(r.storeMessage(chat, msg("dm:ann:bob"), true), false, "not the active channel");
  assert.deepEqual([...chat.unreadChannels], ["dm:ann:bob"]);
  assert.equal(chat.messages.get("dm:ann:bob").length, 1);

  // The active channel on the chat view: only the list is drawn, nothing is marked.
  chat = initialChat();
  assert.equal(r.storeMessage(chat, msg("global"), true), true);
  assert.equal(chat.unreadChannels.size, 0);
  // The active channel while another view shows: marked.
  assert.equal(r.storeMessage(chat, msg("global"), false), false);
  assert.deepEqual([...chat.unreadChannels], ["global"]);
  assert.equal(chat.messages.get("global").length, 2);

  chat = initialChat();
  chat.closedDms.add("dm:ann:bob");
  a = r.receiveMessage(chat, msg("dm:ann:bob"), opts);
  assert.deepEqual(a, { drop: false, reopen: true });
  assert.deepEqual(chat.openChannels, ["global"], "opened by the reopen, not here");

  chat = initialChat();
  a = r.receiveMessage(chat, msg("dm:ann:bob"), { doNotDisturb: true, own: "ann" });
  assert.deepEqual(a, { drop: true });
  assert.deepEqual([chat.openChannels, chat.messages.size, chat.unreadChannels.size], [["global"], 0, 0]);
});

test("Discord link replies: a code only with success, the refusal's message or the fallback, linked only when verified too", () => {
  const codes = [
    [{ success: true, verification_code: "AB12" }, "AB12"],
    [{ success: true, verification_code: "" }, null],
    [{ success: false, verification_code: "AB12" }, null],
    [{ success: "true", verification_code: "AB12" }, null],
    [{ success: true, verification_code: 1234 }, null],
    [null, null],
    ["text", null],
  ];
  for (const [reply, want] of codes) assert.equal(d.linkCode(reply), want, JSON.stringify(reply));
  for (const [reply, want] of [
    [{ success: false, message: "Rate limited" }, "Rate limited"],
    [{ success: false }, "Failed to generate code"],
    [{ success: false, message: "" }, "Failed to generate code"],
    [null, "Failed to generate code"],
  ])
    assert.equal(d.linkRefusal(reply), want);
  for (const [status, want] of [
    [{ is_linked: true, is_verified: true }, true],
    [{ is_linked: true, is_verified: false }, false],
    [{ is_linked: false, is_verified: true }, false],
    [{ is_linked: "true", is_verified: true }, false],
    [null, false],
  ])
    assert.equal(d.linkConfirmed(status), want, JSON.stringify(status));
});
