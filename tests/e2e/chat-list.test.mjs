// The chat's long message list in the real window: it stays where the player put it while
// messages arrive and follows them only at its end, the End key and the scroll bar reach the
// newest message however long the channel, and a copy of a selection across the list holds
// every selected message, drawn or not.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { signedInReply } from "./fixtures.mjs";

const ME = "tester";
let s;

const END = "\uE010";
const HOME = "\uE011";
const CONTROL = "\uE009";

const START = Date.UTC(2026, 4, 1, 8, 0, 0);
// Messages of unlike heights (one to four lines), so what is measured differs from what is
// estimated for the lines not drawn yet.
const WORDS = "anyone up for a round on the north map after this one gl hf".split(" ");
function message(channel, i) {
  const words = 3 + ((i * 7) % 41);
  return {
    channel,
    sender_username: i % 3 === 0 ? ME : "zed",
    sent_at: new Date(START + i * 61_000).toISOString(),
    message: `Message ${i + 1}: ${Array.from({ length: words }, (_, k) => WORDS[(i + k) % WORDS.length]).join(" ")}`,
  };
}
const messages = (channel, count, from = 0) => Array.from({ length: count }, (_, k) => message(channel, from + k));

const push = (m) => s.control("send", { user: ME, message: { type: "NewChatMessage", payload: m } });

// Waits until the list is still (the area's scroll place and height and the drawn entries the
// same for ten frames in a row), then tells where the view stands: the first entry in view
// (its number and its top below the area's top), the last one and the area's scroll figures.
const still = () =>
  s.q(`const a = document.getElementById("chat-messages-wrapper");
    const look = () => {
      const box = a.getBoundingClientRect();
      const shown = [...document.querySelectorAll("#chat-messages-content .chat-message")]
        .map((m) => [Number(m.getAttribute("aria-posinset")), m.getBoundingClientRect()])
        .filter(([, r]) => r.bottom > box.top + 1 && r.top < box.bottom - 1);
      return {
        first: shown.length ? shown[0][0] : null,
        firstY: shown.length ? Math.round(shown[0][1].top - box.top) : null,
        last: shown.length ? shown[shown.length - 1][0] : null,
        size: Number(document.querySelector("#chat-messages-content .chat-message")?.getAttribute("aria-setsize") ?? 0),
        top: a.scrollTop, height: a.scrollHeight, client: a.clientHeight,
      };
    };
    let last = "", same = 0, v = null;
    const until = performance.now() + 20000;
    while (same < 10 && performance.now() < until) {
      await new Promise((r) => requestAnimationFrame(r));
      v = look();
      const k = JSON.stringify(v) + document.querySelectorAll("#chat-messages-content .chat-message").length;
      same = k === last ? same + 1 : 0;
      last = k;
    }
    return v;`);

const atEnd = (v) => v.top + v.client >= v.height - 2;

async function showChannel(channel, count) {
  await s.route("GET", `/chat/history/${channel}`, messages(channel, count));
  await s.control("send", { user: ME, message: { type: "FriendListUpdate", payload: [{ username: channel.split(":")[2], status: "accepted", is_online: true }] } });
  await s.click('[data-social-view="friends"]');
  await s.click(`.friend-row [data-action="start-dm"][data-name="${channel.split(":")[2]}"]`);
  await waitFor(`${count} messages`, async () => (await still()).size === count);
}

beforeEach(firstTest(async () => {
  s = await startSession("chat-list");
  await s.q("localStorage.setItem('disclaimer_agreed_v1', 'true');");
  await s.route("POST", "/auth/login", signedInReply({ username: ME }));
  await s.q(`document.getElementById("login-username").value = arguments[0]; document.getElementById("login-password").value = "pw";`, ME);
  await s.click("#login-submit");
  await waitFor("the socket", async () => (await s.control("sockets")).some((k) => k.user === ME && k.open));
  await waitFor("the main screen", () => s.q("return !document.getElementById('app-container').classList.contains('hidden');"));
}));

after(async () => {
  await s?.stop();
});

test("scrolled up, the chat stays where the player put it as messages arrive; at its end it follows them", async () => {
  const channel = `dm:${ME}:zed`;
  await showChannel(channel, 500);
  const shown = await still();
  assert.ok(atEnd(shown) && shown.last === 500, `a channel opens at its newest message: ${JSON.stringify(shown)}`);

  let count = 500;
  // The player's place: entry 354 in the middle, the very top.
  for (const place of ["middle", "top"]) {
    if (place === "middle") await s.q("document.getElementById('chat-messages-wrapper').scrollTop = 354 * 60;");
    else await s.q("document.getElementById('chat-messages-wrapper').scrollTop = 0;");
    const before = await still();
    if (place === "top") assert.equal(before.first, 1);
    for (let k = 0; k < 3; k++) {
      await push(message(channel, count++));
      // Messages on another channel leave the view alone as well.
      await push(message("global", count));
      const now = await waitFor(`message ${count}`, async () => {
        const v = await still();
        return v.size === count && v;
      });
      assert.ok(now.first === before.first && Math.abs(now.firstY - before.firstY) <= 2, `${place}, after message ${count}: ${JSON.stringify({ before, now })}`);
    }
  }

  // Back at the end, each new message is shown as it comes.
  await s.q("const a = document.getElementById('chat-messages-wrapper'); a.scrollTop = a.scrollHeight;");
  await still();
  for (let k = 0; k < 3; k++) {
    await push(message(channel, count++));
    const now = await waitFor(`message ${count}`, async () => {
      const v = await still();
      return v.size === count && v;
    });
    assert.ok(atEnd(now) && now.last === count, `at the end, after message ${count}: ${JSON.stringify(now)}`);
  }
});

test("End and the scroll bar reach the newest message of a long channel, from the top and from the middle", async () => {
  const channel = `dm:${ME}:zoe`;
  await showChannel(channel, 3000);
  const reached = (v, how) => assert.ok(atEnd(v) && v.last === 3000, `${how}: ${JSON.stringify(v)}`);
  reached(await still(), "opened");
  for (const place of ["top", "middle"]) {
    await s.q("const a = document.getElementById('chat-messages-wrapper'); a.scrollTop = arguments[0] === 'top' ? 0 : a.scrollHeight / 2;", place);
    const from = await still();
    assert.ok(!atEnd(from) && (place !== "top" || from.first === 1), JSON.stringify(from));
    // The keys go where the player clicked: into the message area (its entries are drawn anew
    // as it scrolls, the one clicked among them).
    const area = await s.box("#chat-messages-wrapper");
    await s.mouseAt(Math.round(area.x + area.width / 2), Math.round(area.y + area.height / 2));
    await s.keys(END);
    reached(await still(), `End from the ${place}`);
    await s.keys(END);
    reached(await still(), `End again from the ${place}`);
  }
  await s.keys(HOME);
  const top = await still();
  assert.deepEqual([top.first, top.top], [1, 0], JSON.stringify(top));

  // The scroll bar's thumb dragged from the top to below the area's bottom.
  const area = await s.box("#chat-messages-wrapper");
  await s.drag({ x: Math.round(area.x + area.width - 4), y: Math.round(area.y + 6) }, { x: Math.round(area.x + area.width - 4), y: Math.round(area.y + area.height + 60) });
  reached(await still(), "the scroll bar dragged to the bottom");
});

test("a copy of a selection from the first to the last of 2,000 messages holds every one of them", async () => {
  const channel = `dm:${ME}:zia`;
  await showChannel(channel, 2000);
  await still();
  // The first and the last entry are drawn however the list is scrolled; the ones between are
  // mostly not.
  const drawn = await s.q(`document.addEventListener("copy", (e) => { window.__copied = e.clipboardData.getData("text/plain"); });
    const all = document.querySelectorAll("#chat-messages-content .chat-text");
    const [first, last] = [all[0], all[all.length - 1]];
    getSelection().setBaseAndExtent(first.firstChild, 0, last.lastChild, last.lastChild.textContent.length);
    return all.length;`);
  assert.ok(drawn < 200, `${drawn} drawn`);
  await s.app.cmd("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: CONTROL }, { type: "keyDown", value: "c" }, { type: "keyUp", value: "c" }, { type: "keyUp", value: CONTROL }] }],
  });
  await s.app.cmd("DELETE", "/actions").catch(() => {});
  const copied = await waitFor("the copy", () => s.q("return window.__copied ?? null;"));
  const numbers = [...copied.matchAll(/Message (\d+):/g)].map((m) => Number(m[1]));
  assert.equal(numbers.length, 2000, `${numbers.length} messages copied`);
  assert.ok(numbers.every((n, i) => n === i + 1), "in order");
  const lines = copied.split("\n");
  assert.equal(lines.length, 2000);
  assert.match(lines[0], /^\[\d\d:\d\d[^\]]*\] tester: Message 1: /);
  assert.match(lines[1], /^\[\d\d:\d\d[^\]]*\] zed: Message 2: /);
});
