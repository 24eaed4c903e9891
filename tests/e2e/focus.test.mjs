// Keyboard focus in the real window: whatever a player opens, closes or presses, the focus stays
// on a control of the page rather than falling to the page's body (where the next Tab would land
// on "Logout" and Enter would do nothing). Every step is real input through WebDriver: clicks,
// Enter, Escape and Tab.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { backendControls, installGame, signedInReply } from "./fixtures.mjs";
import { calls, recordCalls } from "./ui-actions.mjs";

const ME = "tester";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const TAB = "\uE004";
const FRIENDS = [{ username: "bob", status: "accepted", is_online: true }];

const ARENA = "Vaded-Iredad/RealmGame/CookedPCConsole/Maps/Arena.upk";

let s, game;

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
  // A test that failed may have left a dialog open over the main screen.
  await s.q("for (const d of document.querySelectorAll('dialog[open]')) d.close();");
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
  game = await installGame(s.app);
  assert.match(game.last, /Installation complete!/);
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

// What has the focus inside what is open on top: {inside, frame, close, outline}; the frame is the
// dialog or window itself, `outline` the focused element's outline style.
const focusIn = (css) =>
  s.q(`const box = document.querySelector(arguments[0]);
    const a = document.activeElement;
    return { inside: !!box && box.contains(a), frame: a === box, close: !!a?.matches?.('[aria-label="Close"], .modal-close'), outline: a ? getComputedStyle(a).outlineStyle : null };`, css);

// A file of the installed game changed: the check after the next sign-in offers the repair.
function changeGameFile() {
  const file = path.join(game.installPath, game.version, ARENA);
  const original = readFileSync(file);
  appendFileSync(file, "changed");
  return () => writeFileSync(file, original);
}

const updates = (manifest) => fetch(`${s.updates.url}/__control/update`, { method: "POST", body: JSON.stringify({ manifest }) });

const isOpen = (css) => s.q("const b = document.querySelector(arguments[0]); return !!b && (b.open ?? true);", css);
const UPDATE = { version: "9.9.9", platforms: { "linux-x86_64": { url: "/launcher/next.tar.gz", signature: "c2ln" } } };

// Opens what `opener` opens with Enter and says what is wrong with the focus in it, then closes it
// with Escape: where the focus goes is an id, or "action" (a control inside that is not its close
// button), or "frame" (nothing inside can take it yet: the frame holds it, with no ring).
async function focusOnOpening([what, opener, box, expected, shows = () => true]) {
  const wrong = [];
  await s.q("document.querySelector(arguments[0]).focus();", opener);
  await s.keys(ENTER);
  await waitFor(what, () => isOpen(box));
  const at = await focusIn(box);
  const where = await focused();
  if (expected.startsWith("#") ? where !== expected : expected === "action" ? !at.inside || at.frame || at.close : !at.frame)
    wrong.push(`${what}: opened with the focus on ${where}`);
  if (at.frame && at.outline !== "none") wrong.push(`${what}: a ring round its frame (${at.outline})`);
  await waitFor(`${what} as it is to be seen`, shows, { timeout: 30000 });
  if ((await focused()) === "BODY") wrong.push(`${what}: the focus on the body later`);
  await s.keys(ESCAPE);
  await waitFor(`${what} closed`, async () => !(await isOpen(box)));
  if (!(await s.q("return document.activeElement === document.querySelector(arguments[0]);", opener))) wrong.push(`${what}: closed with the focus on ${await focused()}`);
  return wrong;
}

test("a dialog or window opened with Enter has the focus on its first action, and no ring round its frame", async () => {
  const wrong = [];
  const restore = changeGameFile();
  try {
    await signIn();
    await waitFor("the repair offered", async () => /^Repair/.test(await s.text("#verify-files-button")));
    for (const c of [
      ["the files dialog", "#manage-files-button", "#game-files-dialog", "#verify-files-button"],
      ["the loadout window", "#open-loadout-modal", "#loadout-modal-backdrop .modal-window", "action"],
      ["the settings window", "#open-settings-modal", "#settings-modal-backdrop .modal-window", "action"],
    ])
      wrong.push(...(await focusOnOpening(c)));
  } finally {
    restore();
  }
  // Signed in again, the game checks good and the queues offer Join Queue; the update dialog has
  // nothing to press while it downloads, and ends with its error (the package is not there).
  await signOut();
  await signIn();
  const join = '.queue-row[data-queue-id="1"] button[data-action="start"]';
  await waitFor("Join Queue", () => s.exists(`${join}:not([disabled])`));
  await updates({ ...UPDATE, platforms: { "linux-x86_64": { ...UPDATE.platforms["linux-x86_64"], url: `${s.updates.url}/launcher/next.tar.gz` } } });
  try {
    const error = async () => (await s.text("#update-status-text"))?.startsWith("Update Error: ");
    wrong.push(...(await focusOnOpening(["the update dialog", join, "#update-dialog", "frame", error])));
  } finally {
    await updates({ version: "0.0.0", platforms: {} });
  }
  assert.deepEqual(wrong, []);
  await signOut();
});

test("a repair started with Enter keeps the focus in the files dialog until the check after it, and on", async () => {
  const restore = changeGameFile();
  try {
    await signIn();
    await s.click("#manage-files-button");
    await waitFor("the files dialog", () => s.q("return document.getElementById('game-files-dialog').open;"));
    await waitFor("Repair", async () => /^Repair/.test(await s.text("#verify-files-button")));
    await s.q("document.getElementById('verify-files-button').focus();");
    await s.keys(ENTER);
    // Every state the dialog goes through until the check after the repair says "Verified".
    const seen = new Set();
    await waitFor("the check after the repair", async () => {
      const [label, where] = [await s.text("#verify-files-button"), await focused()];
      seen.add(`${label}: ${where}`);
      return label === "Verified";
    }, { timeout: 30000, interval: 50 });
    const lost = [...seen].filter((x) => x.endsWith(": BODY"));
    assert.deepEqual(lost, [], [...seen].join(" | "));
    assert.equal((await focusIn("#game-files-dialog")).inside, true, `the focus on ${await focused()} once verified`);
    await s.keys(ESCAPE);
    await waitFor("the files dialog closed", async () => !(await s.q("return document.getElementById('game-files-dialog').open;")));
  } finally {
    restore();
  }
  await signOut();
});
