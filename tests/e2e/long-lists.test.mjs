// Long content in the real window: a megabyte chat text, with or without spaces, and a megabyte
// sender name are shown at once and copied whole; a selection inside one message outlives its
// scrolling out of view; pushed lists of 10,000 entries (active matches, spectate matches,
// friends, party members) and a queue list of 10,000 are drawn windowed and answer a click right
// after; 100,000 presets are drawn windowed; and the loadout grid scrolled to its middle asks for
// the pictures of the cards in view before any other.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { signedInReply } from "./fixtures.mjs";

const ME = "tester";
const MB = 1_000_000;
const LONG = 10_000;
let s;

// The native handler, wrapped before the sign-in: the game files are up to date (so the hub
// shows its queues), the presets are the page's own when it sets some, the catalogue has 3,000
// chickens made of the built-in ones, and each of their pictures is answered after 150 ms; the
// chickens' picture calls are recorded in the order they are made.
const WRAP = `
  const h = window.webkit.messageHandlers.pellwick;
  window.__wrappedHandler = h;
  const post = h.postMessage.bind(h);
  const FIRST = 2000000, COUNT = 3000;
  const origin = new Map();
  window.__asked = [];
  window.__presets = null;
  h.postMessage = async (text) => {
    const call = JSON.parse(text);
    if (call.cmd === "check_for_game_updates")
      return JSON.stringify({ ok: { status: "upToDate", currentVersion: "1.0", latestVersion: "1.0", baseUrl: "http://127.0.0.1:9/" } });
    if (call.cmd === "get_system_presets" && window.__presets) return JSON.stringify({ ok: window.__presets });
    if (call.cmd === "get_customization_data") {
      const c = JSON.parse(await post(text)).ok;
      const real = c.chickens;
      c.chickens = Array.from({ length: COUNT }, (_, i) => {
        const r = real[i % real.length];
        origin.set(FIRST + i, r.id);
        return { ...r, id: FIRST + i, name: r.name + " " + (i + 1) };
      });
      return JSON.stringify({ ok: c });
    }
    if (call.cmd === "get_asset_base64" && call.args.assetType === "chicken" && origin.has(call.args.assetId)) {
      window.__asked.push(call.args.assetId);
      await new Promise((r) => setTimeout(r, 150));
      return post(JSON.stringify({ ...call, args: { ...call.args, assetId: origin.get(call.args.assetId) } }));
    }
    return post(text);
  };`;

const push = (type, payload) => s.control("send", { user: ME, message: { type, payload } });

beforeEach(firstTest(async () => {
  s = await startSession("long-lists");
  await s.q("localStorage.setItem('disclaimer_agreed_v1', 'true');");
  await s.q(WRAP);
  await s.route("GET", "/queues", [{ id: 1, name: "Solo", is_dev_only: false }]);
  await s.route("POST", "/auth/login", signedInReply({ username: ME }));
  await s.q(`document.getElementById("login-username").value = arguments[0]; document.getElementById("login-password").value = "pw";`, ME);
  await s.click("#login-submit");
  await waitFor("the socket", async () => (await s.control("sockets")).some((k) => k.user === ME && k.open));
  await waitFor("the queue rows", () => s.q("return !!document.querySelector('.queue-row');"), { timeout: 30000 });
}));

after(async () => {
  await s?.stop();
});

// ---- long texts ----

// Shows the chat with one message on a channel of its own; resolves once the message is drawn
// whole (its text and its sender) and the page paints again.
async function showLongMessage(channel, message, sender) {
  await s.route("GET", `/chat/history/${channel}`, [{ channel, sender_username: sender, sent_at: new Date().toISOString(), message }]);
  const friend = channel.split(":")[2];
  await push("FriendListUpdate", [{ username: friend, status: "accepted", is_online: true }]);
  await s.click('[data-social-view="friends"]');
  await s.click(`.friend-row [data-action="start-dm"][data-name="${friend}"]`);
}

// The message and its sender are handed to the page once (`expect`), so each look is a small call.
const expect = (message, sender) => s.q("window.__expected = { message: arguments[0], sender: arguments[1] };", message, sender);
const drawnWhole = () =>
  s.q(
    `const m = document.querySelector("#chat-messages-content .chat-message");
    if (!m) return false;
    const ok = m.querySelector(".chat-text").textContent === __expected.message && m.querySelector(".chat-sender").textContent === __expected.sender + ":";
    if (!ok) return false;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return true;`,
  );

test("a megabyte chat text without spaces and a megabyte sender name are shown as soon as the same text with spaces, again when the chat comes back, and copied whole", async () => {
  // The text with spaces first: the peer the others are held against, on the machine as it is
  // (an unbroken megabyte kept the page busy for 25 s where the peer took 0.9 s).
  const cases = [
    ["text with spaces", "dm:tester:zlongb", "word ".repeat(MB / 5), "zed"],
    ["unbroken text", "dm:tester:zlonga", "Q".repeat(MB), "zed"],
    ["unbroken sender", "dm:tester:zlongc", "hello", "S".repeat(MB)],
  ];
  // The time is taken around the waiting, which a busy page holds up.
  const timed = async (what, shown) => {
    const t0 = Date.now();
    await waitFor(what, shown, { timeout: 120000 });
    return Date.now() - t0;
  };
  const peer = {};
  for (const [what, channel, message, sender] of cases) {
    await expect(message, sender);
    const t0 = Date.now();
    await showLongMessage(channel, message, sender);
    const first = Date.now() - t0 + (await timed(`${what} shown`, () => drawnWhole()));
    // Shown again: the friends, then the chat.
    await s.click('[data-social-view="friends"]');
    await waitFor("the friends", () => s.q("return !!document.querySelector('.friend-row');"));
    const t1 = Date.now();
    await s.click('[data-social-view="chat"]');
    const again = Date.now() - t1 + (await timed(`${what} shown again`, () => drawnWhole()));
    if (what === "text with spaces") Object.assign(peer, { first, again });
    else
      for (const [k, t] of Object.entries({ first, again }))
        assert.ok(t <= 3 * peer[k] + 2000, `${what} shown (${k}) after ${t} ms, the text with spaces after ${peer[k]} ms`);
    // The text stays whole in a copy of the message.
    const copied = await s.q(`const t = document.querySelector("#chat-messages-content .chat-text");
      getSelection().selectAllChildren(t);
      const copied = getSelection().toString();
      getSelection().removeAllRanges();
      return { whole: copied === __expected.message, length: copied.length };`);
    assert.ok(copied.whole, `${what}: the selection holds ${copied.length} characters of ${message.length}`);
    const wide = await s.q("const a = document.getElementById('chat-messages-wrapper'); return a.scrollWidth <= a.clientWidth;");
    assert.equal(wide, true, `${what} runs over the chat's width`);
  }
});

// ---- a selection inside one message ----

test("a selection inside one message stays while it is scrolled out of view and back", async () => {
  const channel = "dm:tester:zselia";
  const start = Date.UTC(2026, 4, 1, 8, 0, 0);
  const list = Array.from({ length: 2000 }, (_, i) => ({
    channel,
    sender_username: "zed",
    sent_at: new Date(start + i * 60_000).toISOString(),
    message: `Message ${i + 1}: anyone up for a round on the north map after this one`,
  }));
  await s.route("GET", `/chat/history/${channel}`, list);
  await push("FriendListUpdate", [{ username: "zselia", status: "accepted", is_online: true }]);
  await s.click('[data-social-view="friends"]');
  await s.click('.friend-row [data-action="start-dm"][data-name="zselia"]');
  await waitFor("the channel", () => s.q("return document.querySelector('#chat-messages-content .chat-message:last-child')?.getAttribute('aria-setsize') === '2000';"));
  // Scrolled step by step (as a wheel does) to `to`, the drawn entries settling after each step.
  const scroll = (to) =>
    s.q(`const a = document.getElementById("chat-messages-wrapper");
      const target = arguments[0];
      for (let k = 0; k < 40; k++) {
        a.scrollTop += (target - a.scrollTop) / 4;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      a.scrollTop = target;
      for (let k = 0; k < 10; k++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));`, to);
  // A message in the middle of the channel (neither the first nor the last, which are always
  // drawn), part of it selected: from its text's 8th character to its 20th.
  const middle = await s.q("const a = document.getElementById('chat-messages-wrapper'); return Math.round(a.scrollHeight / 2);");
  await scroll(middle);
  const picked = await s.q(`const a = document.getElementById("chat-messages-wrapper").getBoundingClientRect();
    const m = [...document.querySelectorAll("#chat-messages-content .chat-message")].find((e) => {
      const r = e.getBoundingClientRect();
      return r.top > a.top + 20 && r.bottom < a.bottom - 20;
    });
    const node = [...m.querySelector(".chat-text").childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
    getSelection().setBaseAndExtent(node, 8, node, 20);
    return { n: Number(m.getAttribute("aria-posinset")), text: node.textContent };`);
  assert.ok(picked.n > 100 && picked.n < 1900, JSON.stringify(picked));
  const selected = picked.text.slice(8, 20);
  assert.equal(await s.q("return getSelection().toString();"), selected);
  // Far up, until the message is out of view and the entries around it are no longer drawn...
  await scroll(0);
  const away = await s.q(`const shown = [...document.querySelectorAll("#chat-messages-content .chat-message")].map((m) => Number(m.getAttribute("aria-posinset")));
    return { near: shown.filter((n) => Math.abs(n - arguments[0]) <= 5 && n !== arguments[0]).length, text: getSelection().toString() };`, picked.n);
  assert.deepEqual(away, { near: 0, text: selected }, "while out of view");
  // ...and back to it.
  await scroll(middle);
  const back = await s.q(`const sel = getSelection();
    const entry = sel.anchorNode?.parentElement?.closest(".chat-message");
    return { text: sel.toString(), n: entry ? Number(entry.getAttribute("aria-posinset")) : null, inList: !!entry && document.getElementById("chat-messages-content").contains(entry) };`);
  assert.deepEqual(back, { text: selected, n: picked.n, inList: true });
  await s.q("getSelection().removeAllRanges();");
});

// ---- long lists ----

// How many entries matching `css` are drawn, and whether the last one can be reached: the list
// scrolled to its end shows the entry named `last`.
const drawnCount = (css) => s.q("return document.querySelectorAll(arguments[0]).length;", css);

async function reachEnd(scrollerCss, lastCss) {
  return waitFor(`${lastCss} at the end`, () =>
    s.q(
      `const a = document.querySelector(arguments[0]);
      a.scrollTop = a.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const last = document.querySelector(arguments[1]);
      if (!last) return false;
      const r = last.getBoundingClientRect(), v = a.getBoundingClientRect();
      return r.bottom > v.top && r.top < v.bottom;`,
      scrollerCss,
      lastCss,
    ),
  );
}

// A click right after the list: the hub's Customs tab and back, answered at once.
async function clickAnswered() {
  await s.click('#play-tabs-container button[data-view="customs"]');
  await waitFor("the Customs tab", () => s.q("return !!document.querySelector('#play-tabs-container button.active[data-view=\"customs\"]');"), { timeout: 5000 });
  await s.click('#play-tabs-container button[data-view="queues"]');
}

const matches = (n) => Array.from({ length: n }, (_, i) => ({ instance_id: `m-${i + 1}`, status: `Round ${i + 1}`, server_ip: "127.0.0.1", server_port: 7000 + (i % 1000), queue_id: 1 }));

test("pushed lists of 10,000 entries are drawn windowed, reach their last entry and answer a click right after", async () => {
  // The reconnect check keeps the first pushed match, so the list stays while it is looked at.
  await s.route("GET", `/user/${ME}/active_match`, { success: true, active_match: matches(1)[0] });
  const cases = [
    {
      what: "active matches",
      show: async () => {
        await s.click('#play-tabs-container button[data-view="queues"]');
        await push("ActiveMatchesUpdate", matches(LONG));
      },
      rows: ".reconnect-row",
      scroller: "#play-tab-content",
      last: `.reconnect-row button[data-port="${7000 + ((LONG - 1) % 1000)}"]`,
      lastText: `Round ${LONG}`,
    },
    {
      what: "spectate matches",
      show: async () => {
        await push("SpectateMatchUpdate", {
          matches: Array.from({ length: LONG }, (_, i) => ({ queue_id: 1, queue_name: `Arena ${i + 1}`, players_remaining: 6, spectator_count: 2, elapsed_seconds: 125, server_ip: "127.0.0.1", server_port: 7100 })),
        });
        await s.click('#play-tabs-container button[data-view="spectate"]');
      },
      rows: ".spectate-row",
      scroller: "#play-tab-content",
      lastText: `Arena ${LONG}`,
    },
    {
      what: "friends",
      show: async () => {
        await s.click('[data-social-view="friends"]');
        await push("FriendListUpdate", Array.from({ length: LONG }, (_, i) => ({ username: `friend${i + 1}`, status: "accepted", is_online: i % 2 === 0 })));
      },
      rows: ".friend-row",
      scroller: ".friend-list",
      lastText: `friend${LONG}`,
    },
    {
      what: "party members",
      show: async () => {
        await s.click('[data-social-view="party"]');
        await push("PartyStateUpdate", { party: { id: "big", leader: ME, members: [ME, ...Array.from({ length: LONG - 1 }, (_, i) => `member${i + 2}`)] }, invites: [] });
      },
      rows: ".party-member",
      scroller: "#social-content .social-list",
      lastText: `member${LONG}`,
    },
  ];
  for (const c of cases) {
    await c.show();
    await waitFor(`the ${c.what}`, async () => (await drawnCount(c.rows)) > 0, { timeout: 10000 });
    await clickAnswered();
    const drawn = await drawnCount(c.rows);
    assert.ok(drawn < 300, `${c.what}: ${drawn} of ${LONG} entries drawn`);
    if (c.what === "spectate matches") await s.click('#play-tabs-container button[data-view="spectate"]');
    await waitFor(`the ${c.what} again`, async () => (await drawnCount(c.rows)) > 0, { timeout: 10000 });
    await waitFor(`the last of the ${c.what}`, () =>
      s.q(
        `const a = document.querySelector(arguments[0]);
        a.scrollTop = a.scrollHeight;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const rows = [...document.querySelectorAll(arguments[1])];
        const v = a.getBoundingClientRect();
        return rows.some((r) => r.textContent.includes(arguments[2]) && r.getBoundingClientRect().top < v.bottom && r.getBoundingClientRect().bottom > v.top);`,
        c.scroller,
        c.rows,
        c.lastText,
      ),
    );
  }
  await push("ActiveMatchesUpdate", []);
  await push("SpectateMatchUpdate", { matches: [] });
  await push("FriendListUpdate", []);
  await push("PartyStateUpdate", { party: null, invites: [] });
  await s.click('#play-tabs-container button[data-view="queues"]');
});

test("a queue list of 10,000 is drawn windowed after the sign-in, reaches its last queue and answers a click", async () => {
  await s.route("GET", "/queues", Array.from({ length: LONG }, (_, i) => ({ id: i + 1, name: `Queue ${i + 1}`, is_dev_only: false })));
  await s.signOut();
  await s.q(`document.getElementById("login-username").value = arguments[0]; document.getElementById("login-password").value = "pw";`, ME);
  await s.click("#login-submit");
  await waitFor("the queue rows", async () => (await drawnCount(".queue-row")) > 1, { timeout: 15000 });
  await clickAnswered();
  const drawn = await drawnCount(".queue-row");
  assert.ok(drawn < 300, `${drawn} of ${LONG} queues drawn`);
  await reachEnd("#play-tab-content", `.queue-row[data-queue-id="${LONG}"]`);
  await s.route("GET", "/queues", [{ id: 1, name: "Solo", is_dev_only: false }]);
});

test("100,000 presets are drawn windowed, and the last one can be chosen", async () => {
  const N = 100_000;
  await s.q("window.__presets = Array.from({ length: arguments[0] }, (_, i) => ({ name: 'Preset ' + (i + 1), description: 'A preset of the bench', folder_name: 'p' + (i + 1) }));", N);
  await s.click("#open-settings-modal");
  await waitFor("the preset cards", async () => (await drawnCount("#system-preset-selector .preset-card")) > 0, { timeout: 15000 });
  const drawn = await drawnCount("#system-preset-selector .preset-card");
  assert.ok(drawn < 500, `${drawn} of ${N} presets drawn`);
  await reachEnd("#settings-modal-content", `.preset-card[data-preset="p${N}"]`);
  await s.click(`.preset-card[data-preset="p${N}"]`);
  await waitFor("the last preset saved", async () => (await s.invoke("get_selected_system_preset")) === `p${N}`);
  await s.q("window.__presets = null;");
  await s.click("#settings-modal-backdrop .modal-close");
  await waitFor("the window closed", async () => !(await s.exists("#settings-modal-backdrop")));
});

// ---- the loadout grid scrolled to its middle ----

test("the loadout grid jumped to its middle asks for every card in view before any other, and shows their pictures", async () => {
  await s.click("#open-loadout-modal");
  await waitFor("the window", () => s.exists("#loadout-modal-backdrop .armory-tab.active"));
  await s.click('.armory-tab[data-armory-tab="chicken"]');
  await waitFor("the chickens", async () => (await drawnCount('#modal-item-grid .item-card[data-item-type="chicken"]')) > 0);
  // The pictures of the first view come in; then the grid jumps to its middle, as dragging the
  // scroll bar does.
  await waitFor("the first view's pictures", () => s.q("return [...document.querySelectorAll('#modal-item-grid .item-card')].slice(0, 16).every((c) => c.style.backgroundImage);"), { timeout: 15000 });
  const inView = await s.q(`const a = document.getElementById("modal-item-grid").parentElement;
    const askedBefore = window.__asked.length;
    a.scrollTop = a.scrollHeight / 2 - a.clientHeight / 2;
    // Still: the drawn cards the same for five frames in a row.
    let last = "", same = 0;
    while (same < 5) {
      await new Promise((r) => requestAnimationFrame(r));
      const k = [...document.querySelectorAll("#modal-item-grid .item-card")].map((c) => c.dataset.itemId).join();
      same = k === last ? same + 1 : 0;
      last = k;
    }
    const v = a.getBoundingClientRect();
    const ids = [...document.querySelectorAll("#modal-item-grid .item-card")]
      .filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > v.top + 1 && r.top < v.bottom - 1; })
      .map((c) => Number(c.dataset.itemId));
    return { ids, askedBefore };`);
  assert.ok(inView.ids.length >= 8, JSON.stringify(inView));
  // Every card in view is asked for before any card out of view (the calls made before the jump
  // aside).
  const asked = await waitFor("the cards in view asked for", async () => {
    const all = await s.q("return window.__asked;");
    const after = all.slice(inView.askedBefore);
    return inView.ids.every((id) => all.includes(id)) && after;
  }, { timeout: 15000 });
  const wanted = new Set(inView.ids);
  // Until the page has seen the new view (a frame), a finished call makes room for the next card
  // of the old one: at most one round of calls (8) goes out so. From the first card in view on,
  // every card in view comes before any other.
  const seen = asked.findIndex((id) => wanted.has(id));
  assert.ok(seen >= 0 && seen <= 8, `asked after the jump: ${asked.slice(0, inView.ids.length + 8).join(" ")}; in view: ${inView.ids.join(" ")}`);
  const fromSeen = asked.slice(seen);
  const firstOther = fromSeen.findIndex((id) => !wanted.has(id));
  const lastInView = Math.max(...inView.ids.map((id) => fromSeen.indexOf(id)));
  assert.ok(firstOther === -1 || lastInView < firstOther, `asked after the jump: ${asked.slice(0, inView.ids.length + 8).join(" ")}; in view: ${inView.ids.join(" ")}`);
  await waitFor("the pictures in view", () =>
    s.q("return arguments[0].every((id) => document.querySelector(`#modal-item-grid .item-card[data-item-id=\"${id}\"]`)?.style.backgroundImage);", inView.ids),
  );
  await s.click("#loadout-modal-backdrop .modal-close");
  await waitFor("the window closed", async () => !(await s.exists("#loadout-modal-backdrop")));
});
