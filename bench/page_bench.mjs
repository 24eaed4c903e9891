#!/usr/bin/env node
// How fast the page answers with long lists: the real launcher in its window under a private Xvfb
// (software rendering, as the end-to-end suite runs), against the fake backend, driven through
// WebKitWebDriver.
//
//   node bench/page_bench.mjs [--binary PATH] [--before PATH] [--runs 3] [--cap 120]
//                             [--only channels|burst|hidden|loadout|open|keybindings|long|hub] [--save FILE]
//                             [--before-results FILE] [--css TEXT] [--env NAME=VALUE]
//
// Every case is timed inside the page from the click (or the push) to the first frame painted
// with the whole result on screen; figures are medians of `--runs` runs. With `--before` a second
// launcher (an older build) runs the same cases first and the table shows both. A case that takes
// longer than `--cap` seconds is reported as "> cap"; a case whose first run takes over 15 s is run
// once. `--save` writes the figures of the measured build to a file, which a later run can show
// as its "before" column with `--before-results` (so an older build is measured only once).
// `--css` adds a style sheet to the page before the cases run, to find out what a rule costs;
// `--env` (any number of times) starts both launchers with that variable set, to find out what a
// setting of the browser engine changes (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 paints on the
// processors instead of through the software GL).
//
// Cases:
//   a channel of 1,000 / 10,000 messages opens   "start-dm" on a friend whose history holds that
//                                                many messages, until the newest is painted at
//                                                the bottom of the message area
//   300 messages pushed while the chat is shown  300 "NewChatMessage" sent at once to the shown
//                                                channel, until all 300 are in the list with the
//                                                300th painted at the bottom of the message area
//   a click after that burst                     a real click on the hub's "Customs" tab sent
//                                                right after the burst, until the tab is painted
//                                                marked active: from the click's first input
//                                                event (its own time stamp) to that frame, the
//                                                page's part, which the target is for; and from
//                                                the driver's command, which adds the driver's
//                                                own delivery
//   a click on the idle page                     the same click with nothing arriving, measured
//                                                both ways: the floor of the measuring setup, and
//                                                what the click after the burst is set against
//   10,000 messages pushed while the chat is     10,000 "NewChatMessage" sent at once to a
//   hidden, until the page is idle               channel while the social panel shows its friends:
//                                                from the push until the last one has been handled
//                                                and two frames have been painted after it
//   the 3,000-item loadout tab draws its cards   a tab of the loadout window with 3,000 items
//   a click on a card in the open loadout window a real click on a card of the 3,000-item tab
//                                                (all its pictures in), from its input event to
//                                                the frame painted with the card marked chosen
//   the first open of the loadout window after   a real click on "Customize Loadout" right after
//   sign-in                                      the sign-in, in a launcher started for it, from
//                                                its input event to the frame painted with the
//                                                window's cards; every run's figure counts
//   the 2,000-row key-binding list draws         the Keybindings view with 2,000 bindings
// Long content (`--only long`, in a launcher of its own whose game files count as up to date, so
// the hub shows its queues), each beside a short peer of the same run:
//   a 1 MB chat text without spaces is shown     "start-dm" on a friend whose history holds one
//   (with spaces; a 1 MB sender name; a short    such message, until it is painted whole; "again":
//   text), and again                             the friends, then the chat tab clicked, until
//                                                it is painted again
//   10,000 (100) pushed active matches,          the push, until its rows are painted in the
//   spectate matches, friends, party members     list's view; and a real click on the hub's
//   are shown; a click right after               "Customs" tab sent right after the push, from its
//                                                input event to its frame
//   a queue list of 10,000 (100) at sign-in      "Sign In" until the queue rows are painted
//   100,000 (100) presets are shown              the Graphics view opened, until its cards fill it
//   the loadout grid jumped to its middle        3,000 chickens, each picture answered after
//                                                150 ms; the grid scrolled to its middle, until
//                                                every card in view has its picture (the peer:
//                                                the grid's first view as the tab opens)
// A long list is done when all its items are drawn or, for a list drawn only where it is in view,
// when its last item is placed (the list has its full height) and its view is filled.
// The long catalogue and the long key-binding table are made in the page by wrapping its native
// message handler: the catalogue repeats the built-in items under new ids (their pictures are the
// built-in ones), the table is made up. Each loadout run uses a tab that was not drawn before, so
// no picture comes from the page's cache.
import { readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { startBackend } from "../tools/fake-backend.mjs";
import { PELLWICK, launcherEnv, playerHome, sleep, startLauncher, startXvfb, waitFor } from "../tests/e2e/harness.mjs";

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const RUNS = Number(option("runs", 3));
const CAP_S = Number(option("cap", 120));
const AFTER = path.resolve(option("binary", PELLWICK));
const BEFORE = option("before", null);
const BEFORE_RESULTS = option("before-results", null);
const SAVE = option("save", null);
const ONLY = option("only", null);
const CSS = option("css", null);
const ENV = Object.fromEntries(
  process.argv.flatMap((a, i) => (a === "--env" && process.argv[i + 1]?.includes("=") ? [process.argv[i + 1].split(/=(.*)/s).slice(0, 2)] : [])),
);
const SLOW_MS = 15_000;
const USER = "bench";

const CASES = [
  ["a channel of 1,000 messages opens", "≤ 150 ms"],
  ["300 messages pushed while the chat is shown", "all on screen ≤ 500 ms"],
  ["a click after that burst: its input event to its frame", "≤ 2× the idle click"],
  ["that click: the driver's command to its frame", "-"],
  ["a click on the idle page: its input event to its frame", "-"],
  ["that idle click: the driver's command to its frame", "-"],
  ["a channel of 10,000 messages opens", "≤ 1 s"],
  ["10,000 messages pushed while the chat is hidden, until idle", "≤ 1 s"],
  ["the 3,000-item loadout tab draws its cards", "≤ 300 ms"],
  ["a click on a card in the open loadout window: input to frame", "≤ 150 ms"],
  ["the first open of the loadout window after sign-in: input to frame", "≤ 300 ms every run"],
  ["the 2,000-row key-binding list draws", "≤ 300 ms"],
];
// The long-content cases, each with its short peer.
const LONG_TEXTS = [
  ["1 MB text without spaces", "≤ 1 s"],
  ["1 MB text with spaces", "≤ 1 s"],
  ["1 MB sender name", "≤ 1 s"],
  ["short text with spaces (peer)", "-"],
];
for (const [what, target] of LONG_TEXTS) CASES.push([`chat: ${what} shown`, target], [`chat: ${what} shown again`, target]);
const LONG_LISTS = ["active matches", "spectate matches", "friends", "party members"];
for (const what of LONG_LISTS)
  for (const n of [10_000, 100]) CASES.push([`${n.toLocaleString("en")} ${what} pushed: shown`, n > 100 ? "≤ 500 ms" : "-"], [`${n.toLocaleString("en")} ${what}: a click right after, input to frame`, n > 100 ? "≤ 300 ms" : "-"]);
for (const n of [10_000, 100]) CASES.push([`a queue list of ${n.toLocaleString("en")} at sign-in: shown`, n > 100 ? "≤ 500 ms" : "-"], [`a queue list of ${n.toLocaleString("en")}: a click right after, input to frame`, n > 100 ? "≤ 300 ms" : "-"]);
for (const n of [100_000, 100]) CASES.push([`${n.toLocaleString("en")} presets shown`, n > 100 ? "≤ 1 s" : "-"]);
CASES.push(["loadout grid jumped to its middle: all pictures in view", "≤ 2 s"], ["loadout grid's first view: all pictures in view (peer)", "-"]);
const [CHANNEL_1K, BURST, CLICK_PAGE, CLICK_DRIVER, IDLE_PAGE, IDLE_DRIVER, CHANNEL_10K, HIDDEN_10K, LOADOUT, CARD_CLICK, FIRST_OPEN, KEYBINDINGS] = CASES.map((c) => c[0]);
// Saved figures of builds measured before the click was split name the driver's figure so.
const OLD_NAMES = { "a click answered after that burst": CLICK_DRIVER };

// ---- in the page ----

// Helpers every timed script starts with: `frame()` resolves once the next frame was painted,
// `until(cond)` polls once per frame and resolves with the paint time of the first frame in which
// the condition held (performance.now()), or null past the cap.
const PAGE_HELPERS = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (cond, capMs) => {
    const end = performance.now() + capMs;
    for (;;) {
      if (cond()) { await frame(); return performance.now(); }
      if (performance.now() > end) return null;
      await new Promise((r) => requestAnimationFrame(r));
    }
  };
  // A real click that is coming: resolves with when its first input event was made (the event's
  // own time stamp) and when the first frame in which \`done()\` holds was painted, both on the
  // page's clock as milliseconds since the epoch (-1 past the cap).
  const watchInput = (done, capMs) => new Promise((resolve) => {
    let input = null;
    const seen = (e) => {
      if (input === null) input = performance.timeOrigin + e.timeStamp;
    };
    for (const type of ["pointerdown", "mousedown"]) window.addEventListener(type, seen, { capture: true, once: true });
    until(() => input !== null && done(), capMs).then((t) =>
      resolve({ click: t === null ? -1 : performance.timeOrigin + t, input: input ?? -1 }));
  });
  // A real click on the hub's "Customs" tab, until the tab is painted marked active.
  const watchClick = (capMs) => watchInput(() => !!document.querySelector('#play-tabs-container button.active[data-view="customs"]'), capMs);
  const $ = (css) => document.querySelector(css);
  const $$ = (css) => document.querySelectorAll(css);
  // Whether elements matching \`css\` inside the scrolling element stand at a quarter, the middle
  // and three quarters of its view (a list drawn only where it is in view is drawn when its view
  // is filled; the spaces between items are let through).
  const fills = (scroller, css) => {
    const r = scroller.getBoundingClientRect();
    const boxes = [...scroller.querySelectorAll(css)].map((e) => e.getBoundingClientRect());
    return [0.25, 0.5, 0.75].every((f) => {
      const y = r.top + r.height * f;
      return boxes.some((b) => b.top <= y + 16 && b.bottom >= y - 16);
    });
  };
`;

// Wraps the native message handler: a catalogue with 3,000 items in each of the four item lists,
// pictures of the repeated items answered with the built-in item's picture, and a key-binding
// table of 20 categories of 100 bindings. Counts the picture calls running at once, and the socket
// messages received.
const WRAP_NATIVE = `
  // Each socket message is counted as it arrives, before the page's own handler sees it.
  window.__benchSocket = { received: 0 };
  const PageSocket = window.WebSocket;
  window.WebSocket = class extends PageSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", () => window.__benchSocket.received++);
    }
  };
  const h = window.webkit.messageHandlers.pellwick;
  // Held, so the engine keeps this wrapper object (and the method set on it) alive.
  window.__benchHandler = h;
  const post = h.postMessage.bind(h);
  const FIRST = 1000000, PER_LIST = 3000;
  const origin = new Map();
  window.__benchPictures = { running: 0, most: 0, asked: 0 };
  h.postMessage = async (text) => {
    const call = JSON.parse(text);
    if (call.cmd === "check_for_game_updates" && window.__benchFilesReady)
      return JSON.stringify({ ok: { status: "upToDate", currentVersion: "1.0", latestVersion: "1.0", baseUrl: "http://127.0.0.1:9/" } });
    if (call.cmd === "get_system_presets" && window.__benchPresets) return JSON.stringify({ ok: window.__benchPresets });
    if (call.cmd === "get_customization_data") {
      const reply = JSON.parse(await post(text));
      const c = reply.ok;
      let next = FIRST;
      for (const [key, type] of [["chickens", "chicken"], ["mounts", "mount"], ["contrails", "contrail"], ["map_markers", "mapmarker"]]) {
        const real = c[key];
        const items = [];
        for (let i = 0; i < PER_LIST; i++) {
          const r = real[i % real.length];
          const id = next++;
          origin.set(type + ":" + id, r.id);
          items.push({ ...r, id, name: r.name + " " + (i + 1) });
        }
        c[key] = items;
      }
      return JSON.stringify({ ok: c });
    }
    if (call.cmd === "get_keybinding_info") {
      const blocks = [];
      for (let b = 0; b < 20; b++) {
        const category = "Bench category " + (b + 1);
        const list = [];
        for (let i = 0; i < 100; i++) list.push({ command: "Bench_" + b + "_" + i, key: "F" + ((i % 12) + 1), display_name: "Bench action " + (b * 100 + i + 1), category });
        blocks.push([category, list]);
      }
      return JSON.stringify({ ok: blocks });
    }
    if (call.cmd === "get_asset_base64") {
      const real = origin.get(call.args.assetType + ":" + call.args.assetId);
      if (real !== undefined) call.args = { ...call.args, assetId: real };
      const p = window.__benchPictures;
      if (window.__benchPictureDelay) await new Promise((r) => setTimeout(r, window.__benchPictureDelay));
      p.asked++;
      p.running++;
      p.most = Math.max(p.most, p.running);
      try {
        return await post(JSON.stringify(call));
      } finally {
        p.running--;
      }
    }
    return post(text);
  };
`;

// ---- the launcher ----

function messages(channel, friend, count, from = 0) {
  const start = Date.UTC(2026, 4, 1, 8, 0, 0);
  const out = [];
  for (let i = from; i < from + count; i++)
    out.push({
      channel,
      sender_username: i % 3 === 0 ? USER : friend,
      sent_at: new Date(start + i * 61_000).toISOString(),
      message: `Message ${i + 1}: anyone up for a round on the north map after this one? gl hf`,
    });
  return out;
}

async function startPage(binary, name, { filesReady = false } = {}) {
  const x = await startXvfb();
  const backend = await startBackend();
  const env = launcherEnv(x.display, playerHome(`bench-${name}`), { ...ENV, API_BASE_URL: backend.url });
  const app = await startLauncher({ env, binary });
  const control = (what, body) =>
    fetch(backend.url.replace("/api", `/__control/${what}`), body ? { method: "POST", body: JSON.stringify(body) } : undefined).then((r) => r.json());
  const route = (method, p, body) => control("route", { method, path: `/api${p}`, status: 200, body });
  const stop = async () => {
    await app.quit();
    await backend.close();
    x.stop();
  };
  try {
    await app.ready();
    await app.cmd("POST", "/timeouts", { script: (CAP_S + 60) * 1000 });
    await waitFor("start-up", () => app.run("return document.body.dataset.ready === 'true';"), { timeout: 30000 });
    await app.run(WRAP_NATIVE);
    if (filesReady) await app.run("window.__benchFilesReady = true;");
    if (CSS) await app.run("const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);", CSS);
    await app.run("localStorage.setItem('disclaimer_agreed_v1', 'true');");
    await route("POST", "/auth/login", {
      success: true,
      username: USER,
      is_dev: false,
      initial_party_state: { party: null, invites: [] },
      initial_friends_list: [],
      active_matches: [],
    });
    await route("GET", `/chat/unread_dms/${USER}`, []);
    await app.run(`document.getElementById("login-username").value = arguments[0];
      document.getElementById("login-password").value = "pw";
      document.getElementById("login-submit").click();`, USER);
    await waitFor("the main screen", () => app.run("return !!document.querySelector('#loadout-panel-content button');"), { timeout: 30000 });
    await waitFor("the socket", async () => (await control("sockets")).some((s) => s.user === USER && s.open), { timeout: 30000 });
    await waitFor("the catalogue", () => app.run("return !!document.querySelector('#loadout-rows') && document.querySelector('#loadout-rows dd').textContent.trim() !== 'None';"), { timeout: 30000 });
  } catch (e) {
    await stop();
    throw e;
  }
  return { app, control, route, stop };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const figures = (times) => ({ ms: median(times), runs: times.length, all: times });

// Runs `once(run)` up to `runs` times; a run returns milliseconds or null (past the cap).
async function repeat(once, runs = RUNS) {
  const times = [];
  for (let run = 0; run < runs; run++) {
    const t = await once(run);
    if (t === null) return { capped: true, runs: run + 1 };
    times.push(t);
    if (run === 0 && t > SLOW_MS) break;
  }
  return { ms: median(times), runs: times.length, all: times };
}

async function openChannelCase(p, size, label) {
  const friends = Array.from({ length: RUNS }, (_, i) => `${label}${String(i + 1).padStart(2, "0")}`);
  for (const f of friends) await p.route("GET", `/chat/history/dm:${USER}:${f}`, messages(`dm:${USER}:${f}`, f, size));
  await p.control("send", { user: USER, message: { type: "FriendListUpdate", payload: friends.map((username) => ({ username, status: "accepted", is_online: true })) } });
  const newest = messages("", "", 1, size - 1)[0].message;
  return repeat(async (run) => {
    await p.app.run(`${PAGE_HELPERS}
      $('[data-social-view="friends"]').click();
      await until(() => $$('.friend-row').length === arguments[0], 10000);`, friends.length);
    return p.app.run(`${PAGE_HELPERS}
      const [friend, newest, cap] = arguments;
      const t0 = performance.now();
      $('.friend-row [data-action="start-dm"][data-name="' + friend + '"]').click();
      const shown = () => {
        if (!$('.channel-tab.active')?.textContent.includes(friend)) return false;
        const texts = $$('#chat-messages-content .chat-text');
        const area = $('#chat-messages-wrapper');
        return texts.length > 0 && texts[texts.length - 1].textContent === newest && area.scrollTop + area.clientHeight >= area.scrollHeight - 2;
      };
      const t = await until(shown, cap);
      return t === null ? null : t - t0;`, friends[run], newest, CAP_S * 1000);
  });
}

async function burstCase(p) {
  const friends = Array.from({ length: RUNS }, (_, i) => `burst${String(i + 1).padStart(2, "0")}`);
  await p.control("send", { user: USER, message: { type: "FriendListUpdate", payload: friends.map((username) => ({ username, status: "accepted", is_online: true })) } });
  const customs = Object.values(await p.app.cmd("POST", "/element", { using: "css selector", value: '#play-tabs-container button[data-view="customs"]' }))[0];
  const shown = [];
  const clicks = [];
  const pageParts = [];
  for (let run = 0; run < RUNS; run++) {
    const friend = friends[run];
    const channel = `dm:${USER}:${friend}`;
    // The channel is shown, empty; the hub is on its first tab.
    await p.app.run(`${PAGE_HELPERS}
      $('#play-tabs-container button[data-view="queues"]').click();
      $('[data-social-view="friends"]').click();
      await until(() => $$('.friend-row').length > 0, 10000);
      $('.friend-row [data-action="start-dm"][data-name="' + arguments[0] + '"]').click();
      await until(() => !!$('.chat-greeting') && $('.channel-tab.active')?.textContent.includes(arguments[0]), 10000);`, friend);
    // The watcher: when all 300 are on screen, and when the click's view is painted (page clock,
    // as milliseconds since the epoch).
    await p.app.run(`${PAGE_HELPERS}
      const cap = arguments[0];
      window.__burst = { all: null, click: null };
      const at = () => performance.timeOrigin + performance.now();
      // All 300 are in the list when the newest (the 300th) is painted at the bottom of the area.
      const newest = arguments[1];
      const all = () => {
        const m = $$('#chat-messages-content .chat-message');
        const last = m[m.length - 1];
        const area = $('#chat-messages-wrapper');
        return !!last && last.querySelector('.chat-text').textContent === newest && (m.length === 300 || last.getAttribute('aria-setsize') === '300') &&
          area.scrollTop + area.clientHeight >= area.scrollHeight - 2;
      };
      until(all, cap).then((t) => (window.__burst.all = t === null ? -1 : performance.timeOrigin + t));
      watchClick(cap).then((c) => Object.assign(window.__burst, c));`, CAP_S * 1000, messages(channel, friend, 1, 299)[0].message);
    const steps = messages(channel, friend, 300).map((m) => ({ delay: 0, message: { type: "NewChatMessage", payload: m } }));
    const pushed = Date.now();
    await p.control("sequence", { user: USER, steps });
    const clicked = Date.now();
    await p.app.cmd("POST", `/element/${customs}/click`, {});
    const r = await p.app.run(`${PAGE_HELPERS}
      await until(() => window.__burst.all !== null && window.__burst.click !== null, arguments[0]);
      return window.__burst;`, CAP_S * 1000);
    if (r.all === -1 || r.all === null || r.click === -1) return { shown: { capped: true, runs: run + 1 }, click: { capped: true, runs: run + 1 }, page: { capped: true, runs: run + 1 } };
    shown.push(r.all - pushed);
    clicks.push(r.click - clicked);
    pageParts.push(r.click - r.input);
    if (run === 0 && r.all - pushed > SLOW_MS) break;
  }
  return { shown: figures(shown), click: figures(clicks), page: figures(pageParts) };
}

// The same click on the idle page (the hub on its first tab, nothing arriving): what the
// measuring itself costs, from the driver's command to the painted tab, beside the page's own part.
async function idleClickCase(p) {
  const customs = Object.values(await p.app.cmd("POST", "/element", { using: "css selector", value: '#play-tabs-container button[data-view="customs"]' }))[0];
  const clicks = [];
  const pageParts = [];
  for (let run = 0; run < RUNS; run++) {
    await p.app.run(`${PAGE_HELPERS}
      $('#play-tabs-container button[data-view="queues"]').click();
      await until(() => !$('#play-tabs-container button.active[data-view="customs"]'), 10000);
      await new Promise((r) => setTimeout(r, 300));
      window.__idle = null;
      watchClick(arguments[0]).then((c) => (window.__idle = c));`, CAP_S * 1000);
    const clicked = Date.now();
    await p.app.cmd("POST", `/element/${customs}/click`, {});
    const r = await p.app.run(`${PAGE_HELPERS}
      await until(() => window.__idle !== null, arguments[0]);
      return window.__idle;`, CAP_S * 1000);
    if (r.click === -1) return { click: { capped: true, runs: run + 1 }, page: { capped: true, runs: run + 1 } };
    clicks.push(r.click - clicked);
    pageParts.push(r.click - r.input);
  }
  return { click: figures(clicks), page: figures(pageParts) };
}

// 10,000 messages pushed at once into a channel while the social panel shows its friends, until
// the page is idle: the last message handled and two frames painted after it (the page's clock).
async function hiddenPushCase(p) {
  const COUNT = 10_000;
  return repeat(async (run) => {
    const friend = `hidden${String(run + 1).padStart(2, "0")}`;
    const channel = `dm:${USER}:${friend}`;
    const base = await p.app.run(`${PAGE_HELPERS}
      $('[data-social-view="friends"]').click();
      await until(() => !!$('[data-social-view="friends"].active'), 10000);
      await new Promise((r) => setTimeout(r, 300));
      return window.__benchSocket.received;`);
    await p.app.run(`${PAGE_HELPERS}
      const [want, cap] = arguments;
      window.__hidden = null;
      (async () => {
        const end = performance.now() + cap;
        while (window.__benchSocket.received < want && performance.now() < end) await new Promise((r) => setTimeout(r, 5));
        if (window.__benchSocket.received < want) return (window.__hidden = -1);
        // The last message is handled in its own task; then the frames that draw what it changed.
        await new Promise((r) => setTimeout(r, 0));
        await frame();
        await frame();
        window.__hidden = performance.timeOrigin + performance.now();
      })();`, base + COUNT, CAP_S * 1000);
    const steps = messages(channel, friend, COUNT).map((m) => ({ delay: 0, message: { type: "NewChatMessage", payload: m } }));
    const pushed = Date.now();
    await p.control("sequence", { user: USER, steps });
    const end = await p.app.run(`${PAGE_HELPERS}
      await until(() => window.__hidden !== null, arguments[0]);
      return window.__hidden;`, CAP_S * 1000);
    return end === null || end === -1 ? null : end - pushed;
  });
}

// The id of each tab's last item, as the catalogue above numbers them.
const LAST_ITEM = { chicken: 1002999, mount: 1005999, contrail: 1008999, mapmarker: 1011999 };

async function loadoutCase(p) {
  const tabs = ["chicken", "mount", "contrail", "mapmarker"].slice(0, Math.min(RUNS, 4));
  // One run per tab, so no picture comes from the cache: at most four.
  const result = await repeat(async (run) => {
    await p.app.run(`${PAGE_HELPERS}
      $('#open-loadout-modal').click();
      await until(() => !!$('#loadout-modal-backdrop .armory-tab.active'), 10000);
      await new Promise((r) => setTimeout(r, 1500));`);
    const t = await p.app.run(`${PAGE_HELPERS}
      const [tab, cap, lastId] = arguments;
      const t0 = performance.now();
      $('.armory-tab[data-armory-tab="' + tab + '"]').click();
      // Drawn: every card in the DOM, or (drawn where in view) the last card placed and the
      // grid's view filled with the tab's cards.
      const css = '#modal-item-grid .item-card[data-item-type="' + tab + '"]';
      const drawn = () => {
        const cards = $$(css);
        if (cards.length === 3000) return true;
        const grid = $('#modal-item-grid');
        return cards.length > 0 && cards[cards.length - 1].dataset.itemId === String(lastId) && fills(grid.parentElement, css);
      };
      const t = await until(drawn, cap);
      return t === null ? null : t - t0;`, tabs[run], CAP_S * 1000, LAST_ITEM[tabs[run]]);
    // Every picture of the tab in, then the window closes.
    await p.app.run(`${PAGE_HELPERS}
      await until(() => window.__benchPictures.running === 0 && !$('#modal-item-grid .item-spinner'), arguments[0]);
      $('#loadout-modal-backdrop .modal-close').click();
      await until(() => !$('#loadout-modal-backdrop'), 10000);`, CAP_S * 1000);
    return t;
  }, tabs.length);
  result.pictures = await p.app.run("return window.__benchPictures.most;");
  return result;
}

// A real click on a card of the open window's 3,000-item tab, once all its pictures are in: from
// its input event to the frame painted with the card marked chosen. Each run picks another card.
async function cardClickCase(p) {
  const tab = "chicken";
  await p.app.run(`${PAGE_HELPERS}
    $('#open-loadout-modal').click();
    await until(() => !!$('#loadout-modal-backdrop .armory-tab.active'), 10000);
    $('.armory-tab[data-armory-tab="' + arguments[0] + '"]').click();
    await until(() => $$('#modal-item-grid .item-card[data-item-type="' + arguments[0] + '"]').length > 0, 10000);
    await until(() => window.__benchPictures.running === 0 && !$('#modal-item-grid .item-spinner'), arguments[1]);
    await new Promise((r) => setTimeout(r, 1000));`, tab, CAP_S * 1000);
  const clicks = [];
  try {
    for (let run = 0; run < RUNS; run++) {
      // The first cards of the grid's second row, never the chosen one.
      const id = 1000000 + 8 + run;
      const css = `#modal-item-grid .item-card[data-item-type="${tab}"][data-item-id="${id}"]`;
      const card = Object.values(await p.app.cmd("POST", "/element", { using: "css selector", value: css }))[0];
      await p.app.run(`${PAGE_HELPERS}
        await new Promise((r) => setTimeout(r, 300));
        window.__card = null;
        watchInput(() => $(arguments[0])?.getAttribute('aria-pressed') === 'true', arguments[1]).then((c) => (window.__card = c));`, css, CAP_S * 1000);
      await p.app.cmd("POST", `/element/${card}/click`, {});
      const r = await p.app.run(`${PAGE_HELPERS}
        await until(() => window.__card !== null, arguments[0]);
        return window.__card;`, CAP_S * 1000);
      if (r.click === -1) return { capped: true, runs: run + 1 };
      clicks.push(r.click - r.input);
    }
  } finally {
    await p.app.run(`${PAGE_HELPERS}
      $('#loadout-modal-backdrop .modal-close')?.click();
      await until(() => !$('#loadout-modal-backdrop'), 10000);`);
  }
  return figures(clicks);
}

// The first open of the loadout window after the sign-in, in a launcher started for each run: a
// real click on "Customize Loadout" as soon as the main screen has its catalogue, from its input
// event to the frame painted with the window's cards.
async function firstOpenCase(binary, name) {
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const p = await startPage(binary, `${name}-open${run + 1}`);
    try {
      const button = Object.values(await p.app.cmd("POST", "/element", { using: "css selector", value: "#open-loadout-modal" }))[0];
      await p.app.run(`${PAGE_HELPERS}
        window.__open = null;
        watchInput(() => !!$('#loadout-modal-backdrop') && $$('#modal-item-grid .item-card').length > 0, arguments[0]).then((c) => (window.__open = c));`, CAP_S * 1000);
      await p.app.cmd("POST", `/element/${button}/click`, {});
      const r = await p.app.run(`${PAGE_HELPERS}
        await until(() => window.__open !== null, arguments[0]);
        return window.__open;`, CAP_S * 1000);
      if (r.click === -1) return { capped: true, runs: run + 1 };
      times.push(r.click - r.input);
    } finally {
      await p.stop();
    }
  }
  return figures(times);
}

async function keybindingCase(p) {
  return repeat(async () => {
    await p.app.run(`${PAGE_HELPERS}
      $('#open-settings-modal').click();
      await until(() => !!$('#settings-modal-backdrop .settings-tab.active'), 10000);
      await new Promise((r) => setTimeout(r, 500));`);
    const t = await p.app.run(`${PAGE_HELPERS}
      const t0 = performance.now();
      $('.settings-tab[data-settings-tab="keybinds"]').click();
      // Drawn: every row in the DOM, or (drawn where in view) the 20 categories and the last row
      // placed and the view filled with rows.
      const drawn = () => {
        const rows = $$('#keybindings-list .keybind-row');
        if (rows.length === 2000) return true;
        const list = $('#keybindings-list');
        if (!list || list.querySelectorAll('.keybind-category').length !== 20 || !rows.length) return false;
        let scroller = list.parentElement;
        while (scroller && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        return rows[rows.length - 1].textContent.includes('Bench action 2000') && !!scroller && fills(scroller, '.keybind-row, .keybind-category h4');
      };
      const t = await until(drawn, arguments[0]);
      return t === null ? null : t - t0;`, CAP_S * 1000);
    await p.app.run(`${PAGE_HELPERS}
      $('#settings-modal-backdrop .modal-close').click();
      await until(() => !$('#settings-modal-backdrop'), 10000);`);
    return t;
  });
}


// ---- long content ----

// One chat message of its own channel shown through "start-dm", until it is painted whole; then
// shown again (the friends, then the chat tab), until painted again.
async function longTextCase(p, label, message, sender) {
  const shown = [];
  const again = [];
  for (let run = 0; run < RUNS; run++) {
    const friend = `${label}${run + 1}`;
    const channel = `dm:${USER}:${friend}`;
    await p.route("GET", `/chat/history/${channel}`, [{ channel, sender_username: sender, sent_at: new Date().toISOString(), message }]);
    await p.control("send", { user: USER, message: { type: "FriendListUpdate", payload: [{ username: friend, status: "accepted", is_online: true }] } });
    // Painted whole: the message's text and sender in the list, laid out.
    const WHOLE = `const whole = () => {
        const m = $('#chat-messages-content .chat-message');
        return !!m && $('.channel-tab.active')?.textContent.includes(friend) && m.querySelector('.chat-text').textContent.length === length &&
          m.querySelector('.chat-sender').textContent.length === senderLength + 1 && m.getBoundingClientRect().height > 0;
      };`;
    const first = await p.app.run(`${PAGE_HELPERS}
      const [friend, length, senderLength, cap] = arguments;
      ${WHOLE}
      $('[data-social-view="friends"]').click();
      await until(() => !!$('.friend-row [data-name="' + friend + '"]'), 10000);
      const t0 = performance.now();
      $('.friend-row [data-action="start-dm"][data-name="' + friend + '"]').click();
      const t1 = await until(whole, cap);
      return t1 === null ? null : t1 - t0;`, friend, message.length, sender.length, CAP_S * 1000);
    const second = first === null ? null : await p.app.run(`${PAGE_HELPERS}
      const [friend, length, senderLength, cap] = arguments;
      ${WHOLE}
      $('[data-social-view="friends"]').click();
      await until(() => !!$('.friend-row'), cap);
      await new Promise((r) => setTimeout(r, 300));
      const t0 = performance.now();
      $('[data-social-view="chat"]').click();
      const t2 = await until(whole, cap);
      return t2 === null ? null : t2 - t0;`, friend, message.length, sender.length, CAP_S * 1000);
    const r = first === null || second === null ? null : [first, second];
    if (r === null) return { shown: { capped: true, runs: run + 1 }, again: { capped: true, runs: run + 1 } };
    shown.push(r[0]);
    again.push(r[1]);
    if (run === 0 && r[0] > SLOW_MS) break;
  }
  return { shown: figures(shown), again: figures(again) };
}

const benchMatches = (n) => Array.from({ length: n }, (_, i) => ({ instance_id: `m-${i + 1}`, status: `Round ${i + 1}`, server_ip: "127.0.0.1", server_port: 7000, queue_id: 1 }));

// The pushed lists: what is shown before the push, the message, and the rows painted once shown.
const PUSHED = {
  "active matches": { view: "queues", social: "party", click: "friends", rows: ".reconnect-row", message: (n) => ({ type: "ActiveMatchesUpdate", payload: benchMatches(n) }), clear: { type: "ActiveMatchesUpdate", payload: [] } },
  "spectate matches": {
    view: "spectate",
    social: "party",
    click: "friends",
    rows: ".spectate-row",
    message: (n) => ({
      type: "SpectateMatchUpdate",
      payload: { matches: Array.from({ length: n }, (_, i) => ({ queue_id: 1, queue_name: `Arena ${i + 1}`, players_remaining: 6, spectator_count: 2, elapsed_seconds: 125, server_ip: "127.0.0.1", server_port: 7100 })) },
    }),
    clear: { type: "SpectateMatchUpdate", payload: { matches: [] } },
  },
  friends: {
    view: "queues",
    social: "friends",
    click: "customs",
    rows: ".friend-row",
    message: (n) => ({ type: "FriendListUpdate", payload: Array.from({ length: n }, (_, i) => ({ username: `friend${i + 1}`, status: "accepted", is_online: i % 2 === 0 })) }),
    clear: { type: "FriendListUpdate", payload: [] },
  },
  "party members": {
    view: "queues",
    social: "party",
    click: "customs",
    rows: ".party-member",
    message: (n) => ({ type: "PartyStateUpdate", payload: { party: { id: "big", leader: USER, members: [USER, ...Array.from({ length: n - 1 }, (_, i) => `member${i + 2}`)] }, invites: [] } }),
    clear: { type: "PartyStateUpdate", payload: { party: null, invites: [] } },
  },
};

// A list pushed while its view is shown: from the push until its rows are painted in view, and a
// real click sent right after the push on a tab that leaves the list in view (the hub's "Customs"
// beside a social list, the social panel's "Friends" beside a hub list), its input event to its frame.
const CLICKED = {
  customs: '#play-tabs-container button[data-view="customs"]',
  friends: '[data-social-view="friends"]',
};
async function pushedListCase(p, what, n) {
  const c = PUSHED[what];
  const target = Object.values(await p.app.cmd("POST", "/element", { using: "css selector", value: CLICKED[c.click] }))[0];
  const shown = [];
  const clicks = [];
  for (let run = 0; run < RUNS; run++) {
    await p.app.run(`${PAGE_HELPERS}
      const [view, social, rows, cap] = arguments;
      $('#play-tabs-container button[data-view="' + view + '"]').click();
      $('[data-social-view="' + social + '"]').click();
      // At most the one reconnect row the reconnect check keeps.
      await until(() => !!$('#play-tabs-container button.active[data-view="' + view + '"]') && $$(rows).length <= 1, 10000);
      await new Promise((r) => setTimeout(r, 300));
      window.__list = { shown: null, click: null };
      const count = window.__benchSocket.received;
      until(() => window.__benchSocket.received > count && document.querySelectorAll(rows).length > 1, cap).then((t) => (window.__list.shown = t === null ? -1 : performance.timeOrigin + t));
      const clicked = arguments[4];
      watchInput(() => !!$(clicked + '.active'), cap).then((c) => Object.assign(window.__list, c));`, c.view, c.social, c.rows, CAP_S * 1000, CLICKED[c.click]);
    const pushed = Date.now();
    await p.control("send", { user: USER, message: c.message(n) });
    await p.app.cmd("POST", `/element/${target}/click`, {});
    const r = await p.app.run(`${PAGE_HELPERS}
      await until(() => window.__list.shown !== null && window.__list.click !== null, arguments[0]);
      return window.__list;`, CAP_S * 1000);
    await p.control("send", { user: USER, message: c.clear });
    if (r.shown === -1 || r.click === -1) return { shown: { capped: true, runs: run + 1 }, click: { capped: true, runs: run + 1 } };
    shown.push(r.shown - pushed);
    clicks.push(r.click - r.input);
    if (run === 0 && r.shown - pushed > SLOW_MS) break;
  }
  return { shown: figures(shown), click: figures(clicks) };
}

// A sign-in whose queue list holds `n` queues: from "Sign In" until the queue rows are painted,
// and a real click on "Customs" right after them.
async function queueListCase(p, n, customsCss) {
  await p.route("GET", "/queues", Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `Queue ${i + 1}`, is_dev_only: false })));
  const shown = [];
  const clicks = [];
  for (let run = 0; run < RUNS; run++) {
    await p.app.run(`${PAGE_HELPERS}
      $('#logout-button').click();
      await until(() => !$('#auth-container').classList.contains('hidden'), 30000);
      $('#login-username').value = arguments[0];
      $('#login-password').value = 'pw';
      await new Promise((r) => setTimeout(r, 300));`, USER);
    const t = await p.app.run(`${PAGE_HELPERS}
      const t0 = performance.now();
      $('#login-submit').click();
      const t = await until(() => $$('.queue-row').length > 1 && fills($('#play-tab-content'), '.queue-row'), arguments[0]);
      return t === null ? null : t - t0;`, CAP_S * 1000);
    if (t === null) return { shown: { capped: true, runs: run + 1 }, click: { capped: true, runs: run + 1 } };
    const customs = Object.values(await p.app.cmd("POST", "/element", { using: "css selector", value: customsCss }))[0];
    await p.app.run(`${PAGE_HELPERS}
      window.__q = null;
      watchClick(arguments[0]).then((c) => (window.__q = c));`, CAP_S * 1000);
    await p.app.cmd("POST", `/element/${customs}/click`, {});
    const r = await p.app.run(`${PAGE_HELPERS}
      await until(() => window.__q !== null, arguments[0]);
      $('#play-tabs-container button[data-view="queues"]').click();
      return window.__q;`, CAP_S * 1000);
    shown.push(t);
    clicks.push(r.click === -1 ? CAP_S * 1000 : r.click - r.input);
    if (run === 0 && t > SLOW_MS) break;
  }
  return { shown: figures(shown), click: figures(clicks) };
}

// The settings window's Graphics view with `n` presets, from "Game Settings" until its cards fill it.
async function presetsCase(p, n) {
  await p.app.run("window.__benchPresets = Array.from({ length: arguments[0] }, (_, i) => ({ name: 'Preset ' + (i + 1), description: 'A preset of the bench', folder_name: 'p' + (i + 1) }));", n);
  const result = await repeat(async () => {
    const t = await p.app.run(`${PAGE_HELPERS}
      const t0 = performance.now();
      $('#open-settings-modal').click();
      const t = await until(() => $$('#system-preset-selector .preset-card').length > 0 && fills($('#settings-modal-content'), '.preset-card'), arguments[0]);
      return t === null ? null : t - t0;`, CAP_S * 1000);
    await p.app.run(`${PAGE_HELPERS}
      $('#settings-modal-backdrop .modal-close')?.click();
      await until(() => !$('#settings-modal-backdrop'), 60000);`);
    return t;
  });
  await p.app.run("window.__benchPresets = null;");
  return result;
}

// The chickens' tab of 3,000, each picture answered after 150 ms: the first view as the tab
// opens, and the grid scrolled to its middle, each until every card in view has its picture.
async function gridJumpCase(p) {
  await p.app.run("window.__benchPictureDelay = 150;");
  const first = [];
  const jump = [];
  try {
    for (let run = 0; run < RUNS; run++) {
      // A tab not drawn before in this run: the mounts, contrails and markers hold the same
      // pictures, so each run takes a tab whose pictures are not cached.
      const tab = ["mount", "contrail", "mapmarker", "chicken"][run % 4];
      const r = await p.app.run(`${PAGE_HELPERS}
        const [tab, cap] = arguments;
        $('#open-loadout-modal').click();
        await until(() => !!$('#loadout-modal-backdrop .armory-tab.active'), 10000);
        const area = () => $('#modal-item-grid').parentElement;
        const inView = () => {
          const v = area().getBoundingClientRect();
          return [...$$('#modal-item-grid .item-card[data-item-type="' + tab + '"]')].filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > v.top + 1 && r.top < v.bottom - 1; });
        };
        const pictured = () => { const cards = inView(); return cards.length > 0 && cards.every((c) => c.style.backgroundImage || !c.querySelector('.item-spinner')); };
        let t0 = performance.now();
        $('.armory-tab[data-armory-tab="' + tab + '"]').click();
        const t1 = await until(pictured, cap);
        if (t1 === null) return null;
        const firstView = t1 - t0;
        await new Promise((r) => setTimeout(r, 300));
        t0 = performance.now();
        area().scrollTop = area().scrollHeight / 2 - area().clientHeight / 2;
        const t2 = await until(() => { const a = area(); return a.scrollTop > 0 && pictured(); }, cap);
        $('#loadout-modal-backdrop .modal-close').click();
        await until(() => !$('#loadout-modal-backdrop'), 10000);
        return t2 === null ? null : [firstView, t2 - t0];`, tab, CAP_S * 1000);
      if (r === null) return { first: { capped: true, runs: run + 1 }, jump: { capped: true, runs: run + 1 } };
      first.push(r[0]);
      jump.push(r[1]);
    }
  } finally {
    await p.app.run("window.__benchPictureDelay = 0;");
  }
  return { first: figures(first), jump: figures(jump) };
}

async function measureLong(binary, name, out, hubOnly = false) {
  const note = (name) => console.error(`   ${name}: ${show(out[name])}${eachRun(out[name])}`);
  // A case whose script ran past the driver's limit counts as past the cap, and the next goes on.
  const safely = async (f, fallback) => {
    try {
      return await f();
    } catch (e) {
      console.error(`   (${e.message.slice(0, 120)})`);
      return fallback;
    }
  };
  const capped = { capped: true, runs: 1 };
  const p = await startPage(binary, `${name}-long`, { filesReady: true });
  try {
    await p.route("GET", `/user/${USER}/active_match`, { success: true, active_match: benchMatches(1)[0] });
    const texts = [
      ["nospace", "Q".repeat(1_000_000), "zed"],
      ["spaced", "word ".repeat(200_000), "zed"],
      ["sender", "hello", "S".repeat(1_000_000)],
      ["short", "anyone up for a round on the north map after this one? gl hf", "zed"],
    ];
    for (let i = 0; i < (hubOnly ? 0 : texts.length); i++) {
      const [label, message, sender] = texts[i];
      const r = await safely(() => longTextCase(p, label, message, sender), { shown: capped, again: capped });
      const what = LONG_TEXTS[i][0];
      out[`chat: ${what} shown`] = r.shown;
      out[`chat: ${what} shown again`] = r.again;
      note(`chat: ${what} shown`);
      note(`chat: ${what} shown again`);
    }
    await p.route("GET", "/queues", [{ id: 1, name: "Solo", is_dev_only: false }]);
    const customsCss = '#play-tabs-container button[data-view="customs"]';
    for (const what of hubOnly ? LONG_LISTS.slice(0, 2) : LONG_LISTS)
      for (const n of [10_000, 100]) {
        const r = await safely(() => pushedListCase(p, what, n), { shown: capped, click: capped });
        const k = n.toLocaleString("en");
        out[`${k} ${what} pushed: shown`] = r.shown;
        out[`${k} ${what}: a click right after, input to frame`] = r.click;
        note(`${k} ${what} pushed: shown`);
        note(`${k} ${what}: a click right after, input to frame`);
      }
    if (hubOnly) return;
    for (const n of [10_000, 100]) {
      const r = await safely(() => queueListCase(p, n, customsCss), { shown: capped, click: capped });
      const k = n.toLocaleString("en");
      out[`a queue list of ${k} at sign-in: shown`] = r.shown;
      out[`a queue list of ${k}: a click right after, input to frame`] = r.click;
      note(`a queue list of ${k} at sign-in: shown`);
      note(`a queue list of ${k}: a click right after, input to frame`);
    }
    for (const n of [100_000, 100]) {
      out[`${n.toLocaleString("en")} presets shown`] = await safely(() => presetsCase(p, n), capped);
      note(`${n.toLocaleString("en")} presets shown`);
    }
    const g = await safely(() => gridJumpCase(p), { first: capped, jump: capped });
    out["loadout grid jumped to its middle: all pictures in view"] = g.jump;
    out["loadout grid's first view: all pictures in view (peer)"] = g.first;
    note("loadout grid jumped to its middle: all pictures in view");
    note("loadout grid's first view: all pictures in view (peer)");
  } finally {
    await p.stop();
  }
}

async function measure(binary, name) {
  console.error(`== ${name}: ${binary}`);
  const out = {};
  const wanted = (what) => !ONLY || ONLY === what;
  const note = (name) => console.error(`   ${name}: ${show(out[name])}${eachRun(out[name])}`);
  const p = await startPage(binary, name);
  try {
    if (wanted("channels")) {
      out[CHANNEL_1K] = await openChannelCase(p, 1000, "thousand");
      note(CHANNEL_1K);
    }
    if (wanted("burst")) {
      const idle = await idleClickCase(p);
      out[IDLE_PAGE] = idle.page;
      out[IDLE_DRIVER] = idle.click;
      const burst = await burstCase(p);
      out[BURST] = burst.shown;
      out[CLICK_PAGE] = burst.page;
      out[CLICK_DRIVER] = burst.click;
      for (const name of [IDLE_PAGE, IDLE_DRIVER, BURST, CLICK_PAGE, CLICK_DRIVER]) note(name);
    }
    if (wanted("channels")) {
      out[CHANNEL_10K] = await openChannelCase(p, 10000, "tenk");
      note(CHANNEL_10K);
    }
    if (wanted("hidden")) {
      out[HIDDEN_10K] = await hiddenPushCase(p);
      note(HIDDEN_10K);
    }
    if (wanted("loadout")) {
      out[LOADOUT] = await loadoutCase(p);
      console.error(`   ${LOADOUT}: ${show(out[LOADOUT])}${eachRun(out[LOADOUT])} (at most ${out[LOADOUT].pictures} pictures asked at once)`);
      out[CARD_CLICK] = await cardClickCase(p);
      note(CARD_CLICK);
    }
    if (wanted("keybindings")) {
      out[KEYBINDINGS] = await keybindingCase(p);
      note(KEYBINDINGS);
    }
  } finally {
    await p.stop();
  }
  if (wanted("open")) {
    out[FIRST_OPEN] = await firstOpenCase(binary, name);
    note(FIRST_OPEN);
  }
  if (wanted("long") || ONLY === "hub") await measureLong(binary, name, out, ONLY === "hub");
  return out;
}

function show(r) {
  if (!r) return "-";
  if (r.capped) return `> ${CAP_S} s`;
  const v = r.ms >= 1000 ? `${(r.ms / 1000).toFixed(r.ms >= 10_000 ? 0 : 1)} s` : `${Math.round(r.ms)} ms`;
  return r.runs < RUNS ? `${v} (${r.runs} run${r.runs > 1 ? "s" : ""})` : v;
}

// Each run's figure, so a median can be read beside its spread.
const eachRun = (r) => (r?.all ? ` (runs: ${r.all.map((ms) => Math.round(ms)).join(", ")} ms)` : "");

function readSaved(file) {
  const saved = JSON.parse(readFileSync(file, "utf8"));
  for (const [old, name] of Object.entries(OLD_NAMES)) if (old in saved && !(name in saved)) saved[name] = saved[old];
  return saved;
}

const before = BEFORE_RESULTS ? readSaved(BEFORE_RESULTS) : BEFORE ? await measure(path.resolve(BEFORE), "before") : null;
await sleep(1000);
const after = await measure(AFTER, "after");
if (SAVE) writeFileSync(SAVE, JSON.stringify(after, null, 1));

const rows = [["case", "target", ...(before ? ["before"] : []), before ? "after" : "figure"]];
for (const [name, target] of CASES) rows.push([name, target, ...(before ? [show(before[name])] : []), show(after[name])]);
const pictures = (r) => (r[LOADOUT] ? String(r[LOADOUT].pictures) : "-");
// The click after the burst against the idle click of the same run.
const ratio = (r) => (r[CLICK_PAGE]?.ms && r[IDLE_PAGE]?.ms ? `${(r[CLICK_PAGE].ms / r[IDLE_PAGE].ms).toFixed(2)}×` : "-");
const extra = [
  ["the click after the burst over the idle click", "≤ 2×", ...(before ? [ratio(before)] : []), ratio(after)],
  ["pictures asked at once (3,000-item tab)", "a small bound", ...(before ? [pictures(before)] : []), pictures(after)],
];
const widths = rows[0].map((_, i) => Math.max(...[...rows, ...extra].map((r) => r[i].length)));
const line = (r) => `| ${r.map((c, i) => c.padEnd(widths[i])).join(" | ")} |`;
console.log(line(rows[0]));
console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
for (const r of [...rows.slice(1), ...extra]) console.log(line(r));
console.log(`\nmedians of ${RUNS} runs, in the window under Xvfb (software rendering)${Object.keys(ENV).length ? `, with ${Object.entries(ENV).map(([k, v]) => `${k}=${v}`).join(" ")}` : ""}; ${new Date().toISOString()}`);
console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(1)).join(", ")} on ${cpus().length} cores`);
