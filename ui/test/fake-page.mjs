// The page's flows in Node, with the native side played by the test: a fake bridge (`replies`
// answers each command, `calls` records them), local storage in memory and a socket the test
// pushes messages into. Every `loadPage()` is a fresh page with its own store.
import path from "node:path";
import * as esbuild from "esbuild";
import { mock } from "node:test";
import { SRC } from "./load.mjs";

/**
 * Node's fake timers for one test, ticked by `mock.timers.tick(ms)`. An interval cleared from its
 * own callback is not called again (as in the browser; the fake timers of Node 20 would).
 */
export function fakeTimers(t) {
  mock.timers.enable({ apis: ["setInterval", "setTimeout"] });
  const cancelled = new Set();
  const set = globalThis.setInterval;
  const clear = globalThis.clearInterval;
  globalThis.setInterval = (fn, ms) => {
    const id = set(() => cancelled.has(id) || fn(), ms);
    return id;
  };
  globalThis.clearInterval = (id) => {
    cancelled.add(id);
    clear(id);
  };
  t.after(() => mock.timers.reset());
}

/** The replies of a signed-in page whose backend answers everything plainly. */
export function plainReplies(extra = {}) {
  return {
    get_online_count: () => ({ online_players: 3 }),
    get_customization_data: () => ({ classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] }),
    get_queues: () => [{ id: 1, name: "Solo" }],
    get_servers: () => [],
    get_unread_dms: () => [],
    get_chat_history: () => [],
    check_for_game_updates: () => ({ status: "upToDate", currentVersion: "1", latestVersion: "1", baseUrl: "http://127.0.0.1:1" }),
    get_install_path: () => "/games",
    check_for_reconnect: () => ({ success: false, active_match: null }),
    ...extra,
  };
}

/** The reply of a plain sign-in as "Me". */
export const signInReply = { success: true, username: "Me", initial_friends_list: [], active_matches: [] };

/** A page with fake timers signed in as "Me" whose post-login sequence has run; `extra` adds to the plain replies. */
export async function signedInPage(t, extra = {}) {
  fakeTimers(t);
  const page = await loadPage(plainReplies(extra));
  localStorage.setItem("disclaimer_agreed_v1", "true");
  page.signIn("me", signInReply);
  await until("the post-login sequence", () => page.called().includes("update_discord_presence_in_lobby"));
  await settle();
  return page;
}

let pages = 0;

class MemoryStorage {
  #items = new Map();
  getItem(k) {
    return this.#items.has(k) ? this.#items.get(k) : null;
  }
  setItem(k, v) {
    this.#items.set(k, String(v));
  }
  removeItem(k) {
    this.#items.delete(k);
  }
  clear() {
    this.#items.clear();
  }
}

export class FakeSocket {
  static OPEN = 1;
  static opened = [];
  readyState = 1;
  sent = [];
  closed = false;
  constructor(url) {
    this.url = url;
    FakeSocket.opened.push(this);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  /** The backend pushes one message. */
  push(message) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

/** A fresh page. `replies` maps a command to a function of its arguments (throw to reject); unknown commands answer null. */
export async function loadPage(replies = {}) {
  const calls = [];
  const errors = [];
  const handler = {
    async postMessage(text) {
      const { cmd, args } = JSON.parse(text);
      calls.push({ cmd, args });
      const reply = replies[cmd];
      try {
        const value = reply ? await reply(args ?? {}) : null;
        return JSON.stringify({ ok: value ?? null });
      } catch (e) {
        return JSON.stringify({ err: e instanceof Error ? e.message : String(e) });
      }
    },
  };
  globalThis.window = globalThis;
  globalThis.webkit = { messageHandlers: { pellwick: handler } };
  globalThis.localStorage = new MemoryStorage();
  globalThis.WebSocket = FakeSocket;
  FakeSocket.opened = [];
  const out = await esbuild.build({ entryPoints: [path.join(SRC, "../test/page-entry.ts")], bundle: true, format: "esm", write: false, platform: "neutral" });
  const code = `${out.outputFiles[0].text}\n// page ${++pages}\n`;
  const page = await import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);
  // The one owner of the page's timers and sign-ins, as the page's start-up makes it.
  const owner = new page.Page(page.invoke);
  page.bindFlows(owner);
  await page.listenToNativeEvents();
  page.dispatch({ type: "page/started" });
  return {
    ...page,
    owner,
    signIn: (typedName, reply, options) => page.signIn(owner, typedName, reply, options),
    logout: (connectionLost) => page.logout(owner, connectionLost),
    startStatusPoll: () => page.startStatusPoll(owner),
    calls,
    errors,
    replies,
    /** The names of the commands called so far, in order. */
    called: () => calls.map((c) => c.cmd),
    /** The socket of the sign-in, once opened. */
    socket: () => FakeSocket.opened.at(-1),
    /** A native event, as the native side sends it. */
    emit: (event, payload) => window.__pellwick_native({ event, payload }),
  };
}

/** Lets every pending reply and its continuation run (a few turns of the event loop). */
export async function settle(turns = 20) {
  for (let i = 0; i < turns; i++) await new Promise((r) => setImmediate(r));
}

/** Waits until `fn()` is true, turning the event loop; fails after `turns`. */
export async function until(what, fn, turns = 200) {
  for (let i = 0; i < turns; i++) {
    if (fn()) return;
    await new Promise((r) => setImmediate(r));
  }
  throw new Error(`never: ${what}`);
}
