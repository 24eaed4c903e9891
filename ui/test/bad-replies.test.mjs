// Replies of the wrong shape in the flows, with the native side played by the test: what the page
// saves and shows takes the empty value of the field, never the pieces of a text or
// "[object Object]".
import { test } from "node:test";
import assert from "node:assert/strict";
import { fakeTimers, loadPage, settle, until } from "./fake-page.mjs";

const signInReply = { success: true, username: "Me", initial_friends_list: [], active_matches: [] };
const KEYS = [["Movement", [{ command: "MoveForward", key: "W", display_name: "Forward" }]]];

function plainReplies(extra = {}) {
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

async function signedInPage(t, extra = {}) {
  fakeTimers(t);
  const page = await loadPage(plainReplies(extra));
  localStorage.setItem("disclaimer_agreed_v1", "true");
  page.signIn("me", signInReply);
  await until("the post-login sequence", () => page.called().includes("update_discord_presence_in_lobby"));
  await settle();
  return page;
}

test("a key captured over a stored settings reply that is no record saves only the key bindings", async (t) => {
  for (const [what, stored] of [
    ["a text", "nope"],
    ["a list", [1, "x"]],
    ["a 1 MB text", "n".repeat(1 << 20)],
    ["null", null],
  ]) {
    await t.test(what, async (t) => {
    const page = await signedInPage(t, {
      get_game_settings: () => stored,
      get_keybindings: () => ({}),
      get_keybinding_info: () => KEYS,
      save_game_settings: () => null,
    });
    page.dispatch({ type: "window/open", window: "settings" });
    page.dispatch({ type: "settings/tab", view: "keybinds" });
    await until("the key list", () => page.getState().settings.blocks.length === 1);
    page.dispatch({ type: "settings/capture", command: "MoveForward" });
    page.dispatch({ type: "settings/captured", name: "Up" });
    await until(`the save (${what})`, () => page.called().includes("save_game_settings"));
    const saved = page.calls.find((c) => c.cmd === "save_game_settings").args.settings;
    assert.deepEqual(saved, { keybindings: { MoveForward: "Up" } }, what);
    page.owner.end();
    });
  }
});
