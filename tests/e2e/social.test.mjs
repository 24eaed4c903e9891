// The social panel in the real window against the fake backend: the party with its invite
// dialog, the friends and their requests, the chat with direct messages and unread marks, the
// closed direct messages kept across sign-ins, and do-not-disturb. Pushed messages come over the
// fake backend's socket; every action must reach the backend as its command.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { calls, recordCalls } from "./ui-actions.mjs";
import { signedInReply } from "./fixtures.mjs";

const ME = "Tester";
let s, q, click, type, route, requests, control, dialogs, picture;

const push = (kind, payload) => control("send", { user: ME, message: { type: kind, payload } });
const received = async () => (await control("sockets")).filter((k) => k.user === ME && k.open).flatMap((k) => k.received);
const texts = (css) => q("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, ' ').trim());", css);
const count = (css) => q("return document.querySelectorAll(arguments[0]).length;", css);
const value = (id) => q("return document.getElementById(arguments[0]).value;", id);
const storage = (key) => q("return localStorage.getItem(arguments[0]);", key);
const tabs = () => texts("#chat-channel-tabs .channel-tab > .truncate");
const activeTab = async () => (await texts(".channel-tab.active > .truncate")).join();
const inviteOpen = () => q("return document.getElementById('party-invite-dialog').open;");

const ENTER = "\uE007";
const ESCAPE = "\uE00C";

// The next native dialog is answered with `answer`; the ones before keep their answers.
function answerNextDialog(answer) {
  const shown = dialogs().length;
  writeFileSync(s.env.PELLWICK_DIALOG_SCRIPT, `${[...Array(shown).fill("null"), JSON.stringify(answer)].join("\n")}\n`);
}

// No new request reaches the path: once the native dialogs have answered into the page (and the
// frame after it is drawn), the page has made no call of `cmd` beyond the `before` ones, which
// are answered, so none is on its way.
async function noNewRequest(p, before, cmd) {
  await waitFor("the dialogs' answers", async () => (await calls(s.app)).every((c) => !c.cmd?.startsWith("plugin:dialog|") || c.answered));
  const made = await calls(s.app, cmd);
  assert.equal(made.length, before, `no call of ${cmd}`);
  await waitFor(`the answers of ${cmd}`, async () => (await calls(s.app, cmd)).every((c) => c.answered));
  assert.equal((await requests(p)).length, before, `no request to ${p}`);
}

const SIGNED_IN = signedInReply({ username: ME });

async function signIn() {
  const loads = await q("return window.__globalHistories;");
  await q("localStorage.setItem('disclaimer_agreed_v1', 'true');");
  await route("POST", "/auth/login", SIGNED_IN);
  await q(
    `document.getElementById("login-username").value = arguments[0];
     document.getElementById("login-password").value = "pw";`,
    ME,
  );
  await click("#login-submit");
  await waitFor("the main screen", () => q("return !document.getElementById('app-container').classList.contains('hidden');"));
  await waitFor("the socket", async () => (await control("sockets")).some((k) => k.user === ME && k.open));
  // The sign-in is done once the global channel's history is in and drawn.
  await waitFor("the post-login sequence", async () => (await q("return window.__globalHistories;")) > loads);
}

async function signOut() {
  await click("#logout-button");
  await waitFor("the sign-in screen", () => q("return !document.getElementById('auth-container').classList.contains('hidden');"));
}

const FRIENDS = [
  { username: "bob", status: "accepted", is_online: true },
  { username: "zed", status: "accepted", is_online: false },
  { username: "amy", status: "pending_received", is_online: true },
  { username: "max", status: "pending_sent", is_online: false },
];

beforeEach(firstTest(async () => {
  s = await startSession("social");
  ({ q, click, type, route, requests, control, dialogs, picture } = s);
  // The answers of the global channel's history are counted; the calls go on as they are. The
  // handler is held, or the engine may drop it with its changed postMessage and make a new one.
  await q(`const h = window.webkit.messageHandlers.pellwick;
    window.__countingHandler = h;
    const post = h.postMessage.bind(h);
    window.__globalHistories = 0;
    h.postMessage = (text) => {
      const call = JSON.parse(text);
      const answer = post(text);
      if (call.cmd === "get_chat_history" && call.args?.channel === "global") answer.finally(() => window.__globalHistories++);
      return answer;
    };`);
  await recordCalls(s.app);
  await signIn();
}));

after(async () => {
  await s?.stop();
});

test("party: the solo row, the invite form, a pushed party with the leader's actions, its channel and history", async () => {
  assert.deepEqual(await texts(".party-member"), [`${ME} (Solo)`]);
  assert.deepEqual(await texts(".social-tab.active"), ["Party"]);

  await type("#party-invite-input", `  dave  ${ENTER}`);
  await waitFor("the invite", async () => (await requests(`/party/${ME}/invite`)).length === 1);
  assert.deepEqual((await requests(`/party/${ME}/invite`))[0].body, { target_username: "dave" });
  assert.equal(await value("party-invite-input"), "");
  // The own name or a blank name sends nothing; the field is emptied all the same.
  for (const typed of [ME, "   "]) {
    await type("#party-invite-input", typed);
    await click("#party-invite-form button[type=submit]");
    assert.equal(await value("party-invite-input"), "");
  }
  await noNewRequest(`/party/${ME}/invite`, 1, "invite_to_party");

  await route("GET", "/chat/history/party:p9", [{ channel: "party:p9", sender_username: "carol", sent_at: "2026-05-01T18:30:00Z", message: "gl hf" }]);
  await push("PartyStateUpdate", {
    party: { id: "p9", leader: ME, members: [{ username: ME, ready: false }, { username: "carol", ready: true }] },
    invites: [],
  });
  await waitFor("the member rows", async () => (await count(".party-member")) === 2);
  const rows = await q(`return [...document.querySelectorAll(".party-member")].map((row) => [
      row.querySelector(".truncate").textContent, row.querySelectorAll("svg").length > row.querySelectorAll("button svg").length,
      [...row.querySelectorAll("[data-action]")].map((b) => b.dataset.action + ":" + b.textContent.trim()).join(",")]);`);
  assert.deepEqual(rows, [
    [ME, true, "leave-party:Disband"],
    ["carol", false, "promote-leader:,kick-party-member:"],
  ]);
  await waitFor("the party history", async () => (await requests("/chat/history/party:p9")).length === 1);
  await picture("social-party");

  await click('.party-member [data-action="promote-leader"]');
  await click('.party-member [data-action="kick-party-member"]');
  await waitFor("promote and kick", async () => (await requests(`/party/${ME}/promote`)).length === 1 && (await requests(`/party/${ME}/kick`)).length === 1);
  assert.deepEqual((await requests(`/party/${ME}/promote`))[0].body, { target_username: "carol" });
  assert.deepEqual((await requests(`/party/${ME}/kick`))[0].body, { target_username: "carol" });

  // Nothing changed locally: the party is what the backend pushes. Now carol leads.
  await push("PartyStateUpdate", { party: { id: "p9", leader: "carol", members: [{ username: "carol" }, { username: ME }] } });
  await waitFor("the member's Leave", async () => (await texts('[data-action="leave-party"]')).join() === "Leave");
  assert.equal(await count('[data-action="promote-leader"], [data-action="kick-party-member"]'), 0);
  await click('[data-action="leave-party"]');
  await waitFor("the leave", async () => (await requests(`/party/${ME}/leave`)).length === 1);
  assert.deepEqual((await requests(`/party/${ME}/leave`))[0].body, {});

  // The party's channel is open and holds its history.
  await click('[data-social-view="chat"]');
  assert.deepEqual(await tabs(), ["Global", "Party"]);
  await click('[data-channel="party:p9"]');
  await waitFor("the party chat", async () => (await texts(".chat-text")).join() === "gl hf");
  await click('[data-social-view="party"]');
});

test("invites: Escape answers nothing; two invites are shown one after the other and each answer goes to its own party once", async () => {
  const alice = { inviter_username: "alice", party_id: "pA" };
  const bob = { inviter_username: "bob", party_id: "pB" };
  await push("PartyStateUpdate", { party: null, invites: [alice] });
  await waitFor("the invite dialog", inviteOpen);
  assert.equal(await q("return document.getElementById('party-invite-text').textContent;"), "alice has invited you to their party!");
  await type("#party-invite-accept", ESCAPE);
  await waitFor("the dialog closed", async () => !(await inviteOpen()));
  await noNewRequest(`/party/${ME}/respond`, 0, "respond_to_party_invite");

  await push("PartyStateUpdate", { party: null, invites: [alice, bob] });
  await waitFor("the first invite", async () => (await inviteOpen()) && (await q("return document.getElementById('party-invite-text').textContent;")).startsWith("alice"));
  await picture("social-invite");
  await click("#party-invite-accept");
  await waitFor("one answer", async () => (await requests(`/party/${ME}/respond`)).length === 1);
  assert.equal(await inviteOpen(), false);

  await push("PartyStateUpdate", { party: null, invites: [bob] });
  await waitFor("the second invite", async () => (await inviteOpen()) && (await q("return document.getElementById('party-invite-text').textContent;")).startsWith("bob"));
  await click("#party-invite-decline");
  await waitFor("the second answer", async () => (await requests(`/party/${ME}/respond`)).length === 2);
  await noNewRequest(`/party/${ME}/respond`, 2, "respond_to_party_invite");
  assert.deepEqual(
    (await requests(`/party/${ME}/respond`)).map((r) => r.body),
    [
      { party_id: "pA", accept: true },
      { party_id: "pB", accept: false },
    ],
  );

  // A failed answer is shown.
  await route("POST", `/party/${ME}/respond`, null, { raw: "not json" });
  await push("PartyStateUpdate", { party: null, invites: [alice] });
  await waitFor("the invite again", inviteOpen);
  await click("#party-invite-accept");
  const shown = await waitFor("the error", () => dialogs().find((d) => d.title === "Error"));
  assert.match(shown.message, /^Error responding to invite: /);
  assert.equal(shown.kind, null);
  await control("route", { method: "POST", path: `/api/party/${ME}/respond`, body: { success: true } });

  // A lost connection signs out: the open invite dialog goes with the sign-in.
  await push("PartyStateUpdate", { party: null, invites: [bob] });
  await waitFor("the invite again", inviteOpen);
  await control("close", { user: ME });
  await waitFor("the sign-in screen", () => q("return !document.getElementById('auth-container').classList.contains('hidden');"));
  assert.equal(await inviteOpen(), false);
  await signIn();
});

test("friends: counts, online dots, requests; adding, accepting, declining and removing after the question", async () => {
  await click('[data-social-view="friends"]');
  await push("FriendListUpdate", FRIENDS);
  await waitFor("the counts", async () => (await texts(".sub-tab")).join("|") === "Friends (2)|Requests (2)");
  assert.deepEqual(await texts(".friend-row .truncate"), ["bob", "zed"]);
  assert.deepEqual(await q("return [...document.querySelectorAll('.friend-row .online-dot')].map((d) => d.classList.contains('online'));"), [true, false]);
  await picture("social-friends");

  await click('[data-friend-view="requests"]');
  assert.deepEqual(await texts(".friend-row"), ["amy Incoming", "max Sent Cancel"]);
  await picture("social-requests");
  await click('.friend-row [data-action="accept-friend"]');
  await click('.friend-row [data-action="decline-friend"]');
  answerNextDialog(true);
  await click('.friend-row [data-action="remove-friend"]');
  await waitFor("three answers", async () => (await requests(`/friends/${ME}/respond`)).length === 3);
  assert.deepEqual(
    (await requests(`/friends/${ME}/respond`)).map((r) => r.body),
    [
      { requester_username: "amy", accept: true },
      { requester_username: "amy", accept: false },
      { requester_username: "max", accept: false },
    ],
  );
  const question = dialogs().at(-1);
  assert.deepEqual([question.op, question.message, question.title, question.kind], ["ask", "Are you sure you want to remove max as a friend?", null, null]);

  // Removing a friend asks first; "No" sends nothing.
  await click('[data-friend-view="list"]');
  answerNextDialog(false);
  await click('.friend-row [data-action="remove-friend"]');
  await waitFor("the question", () => dialogs().at(-1).message === "Are you sure you want to remove bob as a friend?");
  await noNewRequest(`/friends/${ME}/respond`, 3, "respond_to_friend_request");

  await type("#add-friend-input", ` newpal ${ENTER}`);
  await type("#add-friend-input", `${ME}${ENTER}`);
  await waitFor("the add", async () => (await requests(`/friends/${ME}/add`)).length === 1);
  await noNewRequest(`/friends/${ME}/add`, 1, "add_friend");
  assert.deepEqual((await requests(`/friends/${ME}/add`))[0].body, { target_username: "newpal" });
  assert.equal(await value("add-friend-input"), "");

  // A null list counts as empty.
  await push("FriendListUpdate", null);
  await waitFor("no friends", async () => (await texts(".sub-tab")).join("|") === "Friends (0)|Requests (0)");
  assert.deepEqual(await texts(".empty-note"), ["No friends yet. Add someone below!"]);
  await click('[data-friend-view="requests"]');
  assert.deepEqual(await texts(".empty-note"), ["No pending friend requests."]);
  await click('[data-friend-view="list"]');
  await push("FriendListUpdate", FRIENDS);
  await waitFor("the list back", async () => (await count(".friend-row")) === 2);
});

/** The friends list with its rows, as the friends test leaves it (pushed here when no test before did). */
async function friendRows() {
  if ((await count('.friend-row [data-action="start-dm"]')) > 0) return;
  await click('[data-social-view="friends"]');
  await push("FriendListUpdate", FRIENDS);
  await waitFor("the friend rows", async () => (await count('.friend-row [data-action="start-dm"]')) > 0);
}

test("chat: a friend's DM opens with its history, a message is sent trimmed and shown literally once echoed, unread marks", async () => {
  await friendRows();
  const bobDm = `dm:${ME}:bob`;
  const zedDm = `dm:${ME}:zed`;
  await route("GET", `/chat/history/${bobDm}`, [{ channel: bobDm, sender_username: "bob", sent_at: "2026-05-01T18:31:00Z", message: "hey there" }]);
  await click('.friend-row [data-action="start-dm"]');
  await waitFor("bob's channel", async () => (await activeTab()) === "bob");
  await waitFor("bob's history", async () => (await texts(".chat-text")).join() === "hey there");
  assert.deepEqual(await texts(".social-tab.active"), ["Chat"]);
  assert.equal((await requests(`/chat/history/${bobDm}`)).length, 1);

  await click('[data-social-view="friends"]');
  await click('.friend-row:nth-child(2) [data-action="start-dm"]');
  await waitFor("zed's greeting", async () => (await texts(".chat-greeting")).join() === "Welcome to zed chat!");
  assert.deepEqual(await tabs(), ["Global", "bob", "zed"]);

  const typed = "   <b>hi</b> & <img src=x onerror=alert(1)>   ";
  const trimmed = typed.trim();
  await type("#chat-input", typed);
  await click("#send-chat-button");
  await waitFor("the send", async () => (await requests("/chat/send")).length === 1);
  assert.deepEqual((await requests("/chat/send"))[0].body, { sender_username: ME, channel: zedDm, message: trimmed });
  assert.equal(await value("chat-input"), "");
  assert.equal(await count(".chat-message"), 0, "shown only once echoed");
  await push("NewChatMessage", { channel: zedDm, sender_username: ME, sent_at: new Date().toISOString(), message: trimmed });
  await waitFor("the echo", async () => (await texts(".chat-text")).join() === trimmed);
  assert.equal(await q("return document.querySelector('#chat-messages-content b, #chat-messages-content img');"), null);
  assert.match((await texts(".chat-time"))[0], /^\d\d:\d\d/);
  assert.deepEqual(await texts(".chat-sender"), [`${ME}:`]);

  // A failed send puts the text back.
  await route("POST", "/chat/send", null, { raw: "not json" });
  await type("#chat-input", "  retry me ");
  await click("#send-chat-button");
  await waitFor("the text back", async () => (await value("chat-input")) === "retry me");
  await route("POST", "/chat/send", { success: true });

  // A message on another channel marks that channel and the Chat tab.
  await push("NewChatMessage", { channel: bobDm, sender_username: "bob", sent_at: new Date().toISOString(), message: "you there?" });
  await waitFor("bob's unread dot", async () => (await count(`[data-channel="${bobDm}"] .unread-dot`)) === 1);
  assert.equal(await count('[data-social-view="chat"] .unread-dot'), 1);
  await push("NewChatMessage", { channel: `dm:${ME}:yan`, sender_username: "yan", sent_at: new Date().toISOString(), message: "hello stranger" });
  await waitFor("yan's new tab", async () => (await count(`[data-channel="dm:${ME}:yan"] .unread-dot`)) === 1);
  await push("NewChatMessage", { channel: "global", sender_username: "carol", sent_at: new Date().toISOString(), message: "anyone up for a match?" });
  await waitFor("global's dot", async () => (await count('[data-channel="global"] .unread-dot')) === 1);
  await picture("social-chat");
  // Opening the Chat tab clears every mark.
  await click('[data-social-view="party"]');
  assert.equal(await count('[data-social-view="chat"] .unread-dot'), 1);
  await click('[data-social-view="chat"]');
  assert.equal(await count(".unread-dot"), 0);
  await click(`[data-channel="${bobDm}"]`);
  await waitFor("bob's messages", async () => (await texts(".chat-text")).join("|") === "hey there|you there?");
});

test("a closed DM stays closed for the user across sign-ins; a message on it reopens it", async () => {
  const zedDm = `dm:${ME}:zed`;
  const yanDm = `dm:${ME}:yan`;
  // zed's direct channel, open as the chat test leaves it.
  if ((await count(`[data-channel="${zedDm}"]`)) === 0) {
    await friendRows();
    await click('.friend-row:nth-child(2) [data-action="start-dm"]');
    await waitFor("zed's channel", async () => (await activeTab()) === "zed");
  }
  await click(`[data-channel="${zedDm}"]`);
  await waitFor("zed active", async () => (await activeTab()) === "zed");
  await click(`[data-close-channel="${zedDm}"]`);
  await waitFor("zed closed", async () => (await count(`[data-channel="${zedDm}"]`)) === 0);
  assert.equal(await activeTab(), "Global");
  assert.deepEqual(JSON.parse(await storage(`varrel-launcher-closed-dms-${ME}`)), [zedDm]);

  await signOut();
  await route("GET", `/chat/unread_dms/${ME}`, [zedDm, yanDm]);
  await signIn();
  await click('[data-social-view="chat"]');
  await waitFor("the unread channels", async () => (await tabs()).join("|") === "Global|yan");
  assert.equal(await activeTab(), "yan");
  assert.deepEqual(JSON.parse(await storage(`varrel-launcher-closed-dms-${ME}`)), [zedDm]);

  // The reopen loads the channel's history, which replaces what arrived meanwhile: the backend's holds the message.
  const back = { channel: zedDm, sender_username: "zed", sent_at: new Date().toISOString(), message: "back again" };
  await route("GET", `/chat/history/${zedDm}`, [back]);
  await push("NewChatMessage", back);
  await waitFor("zed reopened and active", async () => (await activeTab()) === "zed");
  await waitFor("zed's message", async () => (await texts(".chat-text")).includes("back again"));
  assert.deepEqual(JSON.parse(await storage(`varrel-launcher-closed-dms-${ME}`)), []);

  // A stored value that is no JSON array counts as empty: the panel still works.
  await signOut();
  await q("localStorage.setItem(arguments[0], '{\"broken\": ');", `varrel-launcher-closed-dms-${ME}`);
  await signIn();
  await click('[data-social-view="chat"]');
  await waitFor("both unread channels", async () => (await tabs()).join("|") === "Global|zed|yan");
  await route("GET", `/chat/unread_dms/${ME}`, []);
});

test("do-not-disturb: DND On, its socket message, stored per user, drops other players' DMs only", async () => {
  // The chat's channels in view, as the tests before leave them.
  if ((await count('[data-channel="global"]')) === 0) await click('[data-social-view="chat"]');
  await click("#dnd-toggle-button");
  await waitFor("DND On", async () => (await texts("#dnd-toggle-button")).join() === "DND On");
  assert.equal(await q("return document.getElementById('dnd-toggle-button').classList.contains('btn-red');"), true);
  await waitFor("the socket message", async () => (await received()).some((m) => m?.type === "SetDoNotDisturb" && m.enabled === true));
  assert.equal(await storage(`varrel-launcher-dnd-${ME}`), "true");

  await click('[data-channel="global"]');
  const bobDm = `dm:${ME}:bob`;
  await push("NewChatMessage", { channel: bobDm, sender_username: "bob", sent_at: new Date().toISOString(), message: "psst" });
  await push("NewChatMessage", { channel: "global", sender_username: "carol", sent_at: new Date().toISOString(), message: "global still shows" });
  await waitFor("the global message", async () => (await texts(".chat-text")).includes("global still shows"));
  assert.equal(await count(`[data-channel="${bobDm}"]`), 0, "bob's DM left no trace");
  // The player's own echoed DM still arrives.
  await push("NewChatMessage", { channel: bobDm, sender_username: ME, sent_at: new Date().toISOString(), message: "my own" });
  await waitFor("the own DM", async () => (await count(`[data-channel="${bobDm}"] .unread-dot`)) === 1);
  await click(`[data-channel="${bobDm}"]`);
  await waitFor("only the own message", async () => (await texts(".chat-text")).join() === "my own");
  await picture("social-dnd");

  // Kept for the user across sign-ins.
  await signOut();
  await signIn();
  assert.equal((await texts("#dnd-toggle-button")).join(), "DND On");
  await click("#dnd-toggle-button");
  await waitFor("DND Off", async () => (await texts("#dnd-toggle-button")).join() === "DND Off");
  assert.equal(await q("return document.getElementById('dnd-toggle-button').classList.contains('btn-outline');"), true);
  await waitFor("the off message", async () => (await received()).some((m) => m?.type === "SetDoNotDisturb" && m.enabled === false));
  assert.equal(await storage(`varrel-launcher-dnd-${ME}`), "false");
});
