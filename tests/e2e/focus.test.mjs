// Keyboard focus in the real window: whatever a player opens, closes or presses, the focus stays
// on a control of the page rather than falling to the page's body (where the next Tab would land
// on "Logout" and Enter would do nothing). Every step is real input through WebDriver: clicks,
// Enter, Escape and Tab.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { backendControls, installGame, signedInReply } from "./fixtures.mjs";
import { calls, recordCalls } from "./ui-actions.mjs";

const ME = "tester";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const TAB = "\uE004";
const FRIENDS = [{ username: "bob", status: "accepted", is_online: true }];

let s;

// What has the focus: its id, or its tag with the page's data marks, or "BODY".
const focused = () =>
  s.q(`const a = document.activeElement;
    if (!a || a === document.body) return "BODY";
    if (a.id) return "#" + a.id;
    const marks = Object.entries(a.dataset).map(([k, v]) => "[data-" + k.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()) + '="' + v + '"]').join("");
    return a.tagName.toLowerCase() + (a.classList.contains("play-tab") ? ".play-tab" : "") + marks;`);
const shown = (id) => s.q("return !document.getElementById(arguments[0]).classList.contains('hidden');", id);
const disclaimerOpen = () => s.q("return document.getElementById('disclaimer-dialog').open;");
const rowState = () => s.q("return document.querySelector('.queue-row[data-queue-id=\"1\"]')?.dataset.rowState ?? null;");

// Signs in from the sign-in screen (signing out first when a test before left the main screen).
async function signIn({ agreed = true } = {}) {
  if (await shown("app-container")) await signOut();
  await s.q("if (arguments[0]) localStorage.setItem('disclaimer_agreed_v1', 'true'); else localStorage.removeItem('disclaimer_agreed_v1');", agreed);
  await s.route("POST", "/auth/login", signedInReply({ username: ME, initial_friends_list: FRIENDS }));
  await s.q(`document.getElementById("login-username").value = arguments[0];
    document.getElementById("login-password").value = "pw";`, ME);
  const presence = (await calls(s.app, "update_discord_presence_in_lobby")).length;
  await s.click("#login-submit");
  await waitFor("the main screen", () => shown("app-container"));
  // The post-login sequence has ended (its last step is the presence update): it shows the
  // disclaimer no more.
  await waitFor("the post-login sequence", async () => (await calls(s.app, "update_discord_presence_in_lobby")).length > presence);
}

async function signOut() {
  await s.click("#logout-button");
  await waitFor("the sign-in screen", () => shown("auth-container"));
}

beforeEach(firstTest(async () => {
  s = await startSession("focus", {
    updates: true,
    env: ({ updates }) => ({ PELLWICK_UPDATE_URL: updates.url, PELLWICK_LAUNCHER_UPDATE_HOST: updates.url }),
    before: (_env, { backend }) => backendControls(backend).route("GET", "/queues", [{ id: 1, name: "Solo Arena", is_dev_only: false }]),
  });
  await recordCalls(s.app);
  // The demo game, installed for real, so the queues offer Join Queue.
  assert.match((await installGame(s.app)).last, /Installation complete!/);
}));

after(async () => {
  await s?.stop();
});

test("the disclaimer: Escape and I Understand leave the focus on the play hub's active tab", async () => {
  for (const [how, close] of [
    ["Escape", () => s.keys(ESCAPE)],
    ["I Understand", () => s.click("#disclaimer-agree-button")],
  ]) {
    await signIn({ agreed: false });
    await waitFor("the disclaimer", disclaimerOpen);
    await close();
    await waitFor("the disclaimer closed", async () => !(await disclaimerOpen()));
    assert.equal(await focused(), 'button.play-tab[data-view="queues"]', how);
    // The next Tab goes on through the hub, not to the header.
    await s.keys(TAB);
    assert.equal(await focused(), 'button.play-tab[data-view="customs"]', `${how}, then Tab`);
    await signOut();
  }
  assert.equal(await s.storage("disclaimer_agreed_v1"), "true");
});

test("a window gives the focus back to the button that opened it, closed by Escape or by Close", async () => {
  await signIn();
  const cases = [
    ["loadout", "#open-loadout-modal", "#loadout-modal-backdrop", "Escape"],
    ["loadout", "#open-loadout-modal", "#loadout-modal-backdrop", "Close"],
    ["settings", "#open-settings-modal", "#settings-modal-backdrop", "Escape"],
    ["settings", "#open-settings-modal", "#settings-modal-backdrop", "Close"],
  ];
  for (const [name, opener, backdrop, how] of cases) {
    const label = `${name} closed by ${how}`;
    await s.click(opener);
    await waitFor(`the ${name} window`, () => s.exists(backdrop));
    if (how === "Escape") await s.keys(ESCAPE);
    else await s.click(`${backdrop} .modal-close`);
    await waitFor(`the ${name} window closed`, async () => !(await s.exists(backdrop)));
    assert.equal(await focused(), opener, label);
    // Enter on the focused opener opens the window again; Escape closes it.
    await s.keys(ENTER);
    await waitFor(`the ${name} window again`, () => s.exists(backdrop));
    await s.keys(ESCAPE);
    await waitFor(`the ${name} window closed again`, async () => !(await s.exists(backdrop)));
    assert.equal(await focused(), opener, `${label}, then Enter and Escape`);
  }
  await signOut();
});

test("Join Queue keeps the focus as it turns into Cancel, so a second Enter leaves the queue", async () => {
  await signIn();
  const button = '.queue-row[data-queue-id="1"] button';
  await waitFor("the join row", async () => (await rowState()) === "join-queue");
  await s.q("document.querySelector(arguments[0]).dataset.first = 'yes';", button);
  await s.click(`${button}[data-action="start"]`);
  await waitFor("the searching row", async () => (await rowState()) === "own-searching");
  assert.equal(await focused(), 'button[data-action="cancel"][data-queue-id="1"][data-first="yes"]', "the same button, now Cancel");
  assert.equal(await s.text(button), "Cancel");
  await s.keys(ENTER);
  await waitFor("the join row again", async () => (await rowState()) === "join-queue");
  assert.equal((await s.requests("/queue/leave")).length, 1);
  assert.equal(await focused(), 'button[data-action="start"][data-queue-id="1"][data-first="yes"]', "the same button, Join Queue again");
  await s.keys(ENTER);
  await waitFor("the searching row again", async () => (await rowState()) === "own-searching");
  await s.keys(ENTER);
  await waitFor("the join row at the end", async () => (await rowState()) === "join-queue");
  assert.deepEqual([(await s.requests("/queue/join")).length, (await s.requests("/queue/leave")).length], [2, 2]);
  await signOut();
});

test("Send a message on a friend opens the direct channel with the focus in the chat field", async () => {
  await signIn();
  await s.click('.social-tab[data-social-view="friends"]');
  await s.click('.friend-row [data-action="start-dm"][data-name="bob"]');
  await waitFor("the direct channel", async () => (await s.text(".channel-tab.active > .truncate")) === "bob");
  assert.equal(await focused(), "#chat-input");
  await s.keys(..."hi bob", ENTER);
  await waitFor("the message sent", async () => (await s.requests("/chat/send")).length === 1);
  assert.deepEqual((await s.requests("/chat/send"))[0].body, { sender_username: ME, channel: "dm:bob:tester", message: "hi bob" });
  await signOut();
});
