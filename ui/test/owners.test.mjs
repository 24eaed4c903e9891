// One owner per window, as a sign-in has one, and one action at a time: with the native side
// played by the test, a window's late answers act on nothing once it closed or showed another
// view, an action dispatched by an effect waits for the current action's effects, and the API
// config lives in the state.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fakeTimers, loadPage, plainReplies, settle, signedInPage as signedIn, signInReply, until } from "./fake-page.mjs";

const KEYS = [["Movement", [{ command: "MoveForward", key: "W", display_name: "Forward" }]]];
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const catalogue = {
  classes: [{ id: 2285, name: "Knight", skins: [{ id: 14173, name: "Plain" }, { id: 14174, name: "Gold" }] }],
  chickens: [],
  mounts: [],
  contrails: [],
  map_markers: [],
};

/** Replies the test holds until it lets them go: `hold.cmd` lists the waiting ones. */
function holder() {
  const waiting = [];
  return {
    waiting,
    reply: (cmd, value) => () => new Promise((resolve) => waiting.push({ cmd, release: () => resolve(typeof value === "function" ? value() : value) })),
    async releaseAll() {
      for (const w of waiting.splice(0)) w.release();
      await settle();
    },
  };
}

const signedInPage = (t, extra = {}) => signedIn(t, { get_customization_data: () => catalogue, ...extra });

/** The actions dispatched from now on, in the order the effects see them. */
function recordActions(page) {
  const seen = [];
  page.onAction((a) => seen.push(a.type));
  return seen;
}

test("a late key-binding save of a closed settings window acts on the window shown next: never", async (t) => {
  const hold = holder();
  const page = await signedInPage(t, {
    get_game_settings: () => ({}),
    get_keybindings: () => ({}),
    get_keybinding_info: () => KEYS,
    save_game_settings: hold.reply("save_game_settings", null),
  });
  page.dispatch({ type: "window/open", window: "settings" });
  page.dispatch({ type: "settings/tab", view: "keybinds" });
  await until("the key list", () => page.getState().settings.blocks.length === 1);
  page.dispatch({ type: "settings/capture", command: "MoveForward" });
  page.dispatch({ type: "settings/captured", name: "Up" });
  await until("the save on its way", () => hold.waiting.length === 1);
  // Closed and opened again on the same view while the save runs.
  page.dispatch({ type: "window/close", window: "settings" });
  page.dispatch({ type: "window/open", window: "settings" });
  page.dispatch({ type: "settings/tab", view: "keybinds" });
  await settle();
  const seen = recordActions(page);
  await hold.releaseAll();
  await until("the new view's list", () => page.getState().settings.blocks.length === 1);
  assert.equal(page.getState().settings.lines["keybinds-status"]?.text ?? "", "", "the old view's status never shows in the new one");
  assert.equal(seen.filter((t) => t === "settings/line").length, 0, "nothing of the old save reaches the state");
  assert.deepEqual(page.calls.filter((c) => c.cmd === "save_game_settings").at(-1).args.settings, { keybindings: { MoveForward: "Up" } }, "the write itself ran to its end");
  page.owner.end();
});

test("a settings view loaded late after another view showed draws nothing of it", async (t) => {
  const hold = holder();
  const page = await signedInPage(t, {
    get_system_presets: hold.reply("get_system_presets", [{ name: "Low", description: "", folder_name: "low" }]),
    get_selected_system_preset: () => "low",
    get_game_settings: () => ({}),
  });
  page.dispatch({ type: "window/open", window: "settings" });
  await until("the presets asked", () => hold.waiting.length === 1);
  page.dispatch({ type: "settings/tab", view: "audio" });
  await until("the audio form", () => page.getState().settings.form.loading === false);
  await hold.releaseAll();
  assert.equal(page.getState().settings.presets, null, "the graphics answer came after the view changed");
  assert.equal(page.getState().ui.settingsView, "audio");
  page.owner.end();
});

test("the loadout window asks its pictures through its owner: answers after it closed are dropped, and a new showing asks afresh", async (t) => {
  const hold = holder();
  const page = await signedInPage(t, { get_asset_base64: hold.reply("get_asset_base64", PNG) });
  page.dispatch({ type: "window/open", window: "loadout" });
  await until("the pictures asked", () => hold.waiting.length === 2);
  page.dispatch({ type: "window/close", window: "loadout" });
  await settle();
  const seen = recordActions(page);
  await hold.releaseAll();
  assert.deepEqual(seen, [], "no picture of the closed window reaches the state");
  assert.equal(page.getState().assetCache.get("skin")?.size ?? 0, 0);
  // Opened again: both pictures are asked anew, and these answers land.
  page.dispatch({ type: "window/open", window: "loadout" });
  await until("the pictures asked again", () => hold.waiting.length === 2);
  await hold.releaseAll();
  assert.equal(page.getState().assetCache.get("skin")?.size, 2);
  page.owner.end();
});

test("an action dispatched by an effect waits until the current action's effects have all run", async (t) => {
  const page = await signedInPage(t);
  const seen = [];
  // An effect bound before the recorder: on the files dialog's opening it closes it at once.
  page.onAction((a) => a.type === "files/set" && a.patch.open === true && page.dispatch({ type: "files/set", patch: { open: false } }));
  page.onAction((a, before, after) => seen.push([a.type, a.patch?.open, before.files.open, after.files.open]));
  page.dispatch({ type: "files/set", patch: { open: true } });
  assert.deepEqual(seen, [
    ["files/set", true, false, true],
    ["files/set", false, true, false],
  ]);
  // The flows' own: a found match starts the countdown from the hub's effects; every later
  // effect of the socket message still sees the message first, and the state it left.
  seen.length = 0;
  const order = recordActions(page);
  page.socket().push({
    type: "QueueStatusUpdate",
    payload: { status: { type: "Found", payload: { queue_id: 1, server_ip: "127.0.0.1", server_port: 7777 } }, players_in_queue: 2, is_in_match: true },
  });
  assert.deepEqual(order.slice(0, 2), ["socket/message", "countdown/start"]);
  page.owner.end();
});

test("the API config is read into the state; the socket of a sign-in opens at its address", async (t) => {
  fakeTimers(t);
  const page = await loadPage(plainReplies({ get_api_config: () => ({ http_base_url: "http://127.0.0.1:9/api", ws_base_url: "ws://127.0.0.1:9/api" }) }));
  await page.loadApiConfig();
  assert.deepEqual(page.getState().apiConfig, { http_base_url: "http://127.0.0.1:9/api", ws_base_url: "ws://127.0.0.1:9/api" });
  page.signIn("me", signInReply);
  await until("the socket", () => page.socket());
  assert.equal(page.socket().url, "ws://127.0.0.1:9/api/ws/Me");
  page.owner.end();

  const bad = await loadPage({ get_api_config: () => ({ http_base_url: { a: 1 }, ws_base_url: 5 }) });
  await bad.loadApiConfig();
  assert.deepEqual(bad.getState().apiConfig, { http_base_url: "", ws_base_url: "" });
  bad.owner.end();
});
