// How the page holds together in the real window: long unbroken texts wrap inside their boxes,
// wherever they come from (the backend, the catalogue, the presets),
// the header's dot shows the players online as live, the windows built on demand keep the
// keyboard to themselves, the loadout window never shows blank tiles, and its pictures are
// asked for a few at a time.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { signedInReply } from "./fixtures.mjs";

let s;

const box = (css) => s.q("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width };", css);
/** Asserts that the first `inner` lies across inside the first `outer`, and that `outer` does not scroll sideways. */
async function inside(inner, outer) {
  const [a, b] = [await box(inner), await box(outer)];
  assert.ok(a.left >= b.left - 0.5 && a.right <= b.right + 0.5, `${inner} spans ${a.left}..${a.right} in ${outer} ${b.left}..${b.right}`);
  assert.equal(await s.q("const el = document.querySelector(arguments[0]); return el.scrollWidth <= el.clientWidth;", outer), true, `${outer} scrolls sideways`);
}

// Unbroken names of the native side's own data: the catalogue's second class and the low preset's
// description. The answers of those two calls are changed on their way to the page.
const LONG_CLASS = "K".repeat(300);
const LONG_PRESET = "D".repeat(600);
const LONG_MESSAGE = "M".repeat(2000);
const focusInside = (css) => s.q("return !!document.activeElement && !!document.activeElement.closest(arguments[0]);", css);
const tab = (shift = false) =>
  s.app.cmd("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: shift
          ? [{ type: "keyDown", value: "\uE008" }, { type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }, { type: "keyUp", value: "\uE008" }]
          : [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }],
      },
    ],
  });

beforeEach(firstTest(async () => {
  s = await startSession("layout");
  await s.q("localStorage.setItem('disclaimer_agreed_v1', 'true');");
  // The handler is held, or the engine may drop it with its changed postMessage and make a new one.
  await s.q(
    `const h = window.webkit.messageHandlers.pellwick;
    window.__changingHandler = h;
    const post = h.postMessage.bind(h);
    const [longClass, longPreset] = arguments;
    const change = { get_customization_data: (d) => { d.classes[1].name = longClass; }, get_system_presets: (list) => { list.find((p) => p.folder_name === "low").description = longPreset; } };
    h.postMessage = async (text) => {
      const answer = await post(text);
      const edit = change[JSON.parse(text).cmd];
      const reply = JSON.parse(answer);
      if (!edit || !("ok" in reply)) return answer;
      const asText = typeof reply.ok === "string";
      const value = asText ? JSON.parse(reply.ok) : reply.ok;
      edit(value);
      reply.ok = asText ? JSON.stringify(value) : value;
      return JSON.stringify(reply);
    };`,
    LONG_CLASS,
    LONG_PRESET,
  );
  await s.route("GET", "/queues", [{ id: 1, name: "Solo", is_dev_only: false }]);
  await s.route("POST", "/auth/login", signedInReply());
  await s.q(`document.getElementById("login-username").value = "tester"; document.getElementById("login-password").value = "pw";`);
  await s.click("#login-submit");
  await waitFor("the socket", async () => (await s.control("sockets")).some((k) => k.user === "tester" && k.open));
  await waitFor("the catalogue", async () => (await s.q("return document.querySelector('#loadout-rows dd')?.textContent.trim();")) === "Warrior");
}));

after(async () => {
  await s?.stop();
});

test("the header's dot before Players Online is green and pulsing", async () => {
  const dot = await s.q(`const d = document.querySelector("#play-hub-header .online-dot"); const c = getComputedStyle(d);
    return { color: c.backgroundColor, animation: c.animationName, shown: d.getClientRects().length > 0 };`);
  assert.deepEqual(dot, { color: "rgb(16, 185, 129)", animation: "pulse-dot", shown: true });
});

test("long unbroken texts wrap inside their boxes: a 100 kB chat line, a party invite's name", async () => {
  await s.click('[data-social-view="chat"]');
  const line = "W".repeat(100_000);
  await s.control("send", { user: "tester", message: { type: "NewChatMessage", payload: { channel: "global", sender_username: "Z".repeat(300), sent_at: new Date().toISOString(), message: line } } });
  await waitFor("the long line", async () => (await s.q("return document.querySelector('.chat-text')?.textContent.length ?? 0;")) === line.length);
  const [area, text, sender] = [await box("#chat-messages-wrapper"), await box(".chat-text"), await box(".chat-sender")];
  assert.ok(text.left >= area.left && text.right <= area.right, `the line spans ${text.left}..${text.right} in ${area.left}..${area.right}`);
  assert.ok(sender.right <= area.right, `the sender ends at ${sender.right}, the area at ${area.right}`);
  assert.equal(await s.q("const a = document.getElementById('chat-messages-wrapper'); return a.scrollWidth <= a.clientWidth;"), true);
  await s.picture("layout-long-chat-line");

  await s.control("send", { user: "tester", message: { type: "PartyStateUpdate", payload: { party: null, invites: [{ inviter_username: "I".repeat(400), party_id: "p" }] } } });
  await waitFor("the invite", () => s.q("return document.getElementById('party-invite-dialog').open;"));
  const [dialog, heading] = [await box("#party-invite-dialog"), await box("#party-invite-text")];
  assert.ok(heading.right <= dialog.right && heading.left >= dialog.left, JSON.stringify({ dialog, heading }));
  await s.click("#party-invite-decline");
  await waitFor("the invite closed", async () => !(await s.q("return document.getElementById('party-invite-dialog').open;")));
});

test("the loadout window never shows blank tiles, and asks for its pictures a few at a time", async () => {
  // The calls go on to the native side as they are; they are only counted.
  await s.q(`const h = window.webkit.messageHandlers.pellwick;
    window.__countedHandler = h;
    const post = h.postMessage.bind(h);
    window.__pictures = { running: 0, most: 0, asked: [] };
    h.postMessage = async (text) => {
      const call = JSON.parse(text);
      if (call.cmd !== "get_asset_base64") return post(text);
      const p = window.__pictures;
      p.asked.push(call.args.assetId);
      p.most = Math.max(p.most, ++p.running);
      try { return await post(text); } finally { p.running--; }
    };`);
  // Frame by frame from the click on: the grid shows the loading state, or cards each with its
  // picture or its spinner.
  const frames = await s.q(`document.getElementById("open-loadout-modal").click();
    const seen = [];
    const end = performance.now() + 4000;
    while (performance.now() < end) {
      await new Promise((r) => requestAnimationFrame(r));
      const grid = document.getElementById("modal-item-grid");
      if (!grid) { seen.push("none"); continue; }
      if (grid.querySelector(".loadout-loading")) { seen.push("loading"); continue; }
      const cards = [...grid.querySelectorAll(".item-card")];
      const blank = cards.filter((c) => !c.style.backgroundImage && !c.querySelector(".item-spinner")).length;
      seen.push(cards.length === 0 ? "empty" : blank ? "blank" : "cards");
      if (cards.length && cards.every((c) => c.style.backgroundImage)) break;
    }
    return seen;`);
  assert.ok(!frames.includes("blank") && !frames.includes("empty"), frames.join(" "));
  assert.equal(frames.at(-1), "cards");
  const pictures = await waitFor("the skins' pictures", async () => {
    const p = await s.q("return window.__pictures;");
    return p.running === 0 && p.asked.length > 8 && p;
  });
  assert.ok(pictures.most <= 8 && pictures.most >= 2, `at most ${pictures.most} at once`);
  // The cards in view come first: the first eight asked are the first eight of the grid.
  const order = await s.q("return [...document.querySelectorAll('#modal-item-grid .item-card')].slice(0, 8).map((c) => Number(c.dataset.itemId));");
  assert.deepEqual([...pictures.asked.slice(0, 8)].sort(), [...order].sort());
  await s.click("#loadout-modal-backdrop .modal-close");
});

test("a long unbroken class name wraps beside Selected Loadout", async () => {
  await s.click("#open-loadout-modal");
  await s.click("#modal-class-select .class-card-small:nth-child(2)");
  await waitFor("the long class chosen", async () => (await s.q("return document.querySelector('#modal-loadout-display > div > div:nth-child(2)')?.textContent.trim();")) === LONG_CLASS);
  await inside("#modal-loadout-display > div > div:nth-child(2)", "#modal-loadout-display > div");
  await inside("#modal-loadout-display", "#loadout-modal-backdrop aside");
  await inside("#loadout-modal-backdrop aside", "#loadout-modal-backdrop .modal-window");
  // The chosen class's button is drawn 5 % larger; its own box keeps to the row.
  assert.equal(await s.q("const b = document.querySelector('#modal-class-select .class-card-small:nth-child(2)'); return b.offsetWidth <= b.parentElement.clientWidth;"), true);
  await inside("#modal-class-select", "#loadout-modal-backdrop .modal-window");
  await s.picture("layout-long-class-name");
  await s.click("#modal-class-select .class-card-small:nth-child(1)");
  await s.click("#loadout-modal-backdrop .modal-close");
  await waitFor("the loadout window closed", async () => !(await s.q("return !!document.getElementById('loadout-modal-backdrop');")));
});

test("a long unbroken preset description wraps inside its card", async () => {
  await s.click("#open-settings-modal");
  const low = "#system-preset-selector .preset-card[data-preset='low']";
  await waitFor("the long description", async () => (await s.q("return document.querySelector(arguments[0] + ' .text-sm')?.textContent;", low)) === LONG_PRESET);
  await inside(`${low} .text-sm`, low);
  await inside(low, "#settings-modal-backdrop .modal-window");
  await s.picture("layout-long-preset-description");
  await s.click("#settings-modal-backdrop .modal-close");
  await waitFor("the settings window closed", async () => !(await s.q("return !!document.getElementById('settings-modal-backdrop');")));
});

for (const [name, opener, css] of [
  ["loadout", "#open-loadout-modal", "#loadout-modal-backdrop"],
  ["settings", "#open-settings-modal", "#settings-modal-backdrop"],
]) {
  test(`the ${name} window takes the focus and keeps Tab inside while open`, async () => {
    await s.click(opener);
    await waitFor("the window", () => s.q("return !!document.querySelector(arguments[0]);", css));
    assert.equal(await focusInside(`${css} .modal-window`), true, "the window has the focus");
    const reached = new Set();
    for (let i = 0; i < 40; i++) {
      await tab(i % 5 === 4);
      assert.equal(await focusInside(`${css} .modal-window`), true, `Tab ${i + 1} stays inside`);
      reached.add(await s.q("return document.activeElement.textContent.trim().slice(0, 30);"));
    }
    assert.ok(!reached.has("Join Queue"), "the page behind the window is out of reach");
    assert.ok(reached.size > 3, [...reached].join(" | "));
    await s.app.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
    await waitFor("the window closed", async () => !(await s.q("return !!document.querySelector(arguments[0]);", css)));
    // The page answers the keyboard again.
    assert.equal(await s.q("return document.getElementById('app-container').hasAttribute('inert');"), false);
  });
}

// Last: the mandatory-update dialog cannot be closed.
test("a long unbroken backend message wraps inside its dialog", async () => {
  await s.click("#logout-button");
  await waitFor("the sign-in screen", () => s.q("return !document.getElementById('auth-container').classList.contains('hidden');"));
  await s.route("POST", "/auth/login", { success: false, error_code: "VERSION_TOO_OLD", current_version: "0.9.77", minimum_version: "0.9.90", message: LONG_MESSAGE });
  await s.q(`document.getElementById("login-username").value = "tester"; document.getElementById("login-password").value = "pw";`);
  await s.click("#login-submit");
  await waitFor("the mandatory dialog", () => s.q("return !!document.getElementById('mandatory-update-dialog')?.open;"));
  assert.equal(await s.q("return document.querySelector('#mandatory-update-dialog p').textContent;"), LONG_MESSAGE);
  await inside("#mandatory-update-dialog p", "#mandatory-update-dialog");
  await s.picture("layout-long-backend-message");
});
