// Replies of the wrong shape in the flows, with the native side played by the test: what the page
// saves and shows takes the empty value of the field, never the pieces of a text or
// "[object Object]".
import { test } from "node:test";
import assert from "node:assert/strict";
import { settle, signedInPage, until } from "./fake-page.mjs";

const KEYS = [["Movement", [{ command: "MoveForward", key: "W", display_name: "Forward" }]]];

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

test("a preset whose name is a record shows an empty name; the chosen preset that is no text is none", async (t) => {
  const page = await signedInPage(t, {
    get_game_settings: () => ({}),
    get_system_presets: () => [{ name: { a: 1 }, description: 7, folder_name: "low" }, { name: "High", folder_name: ["x"] }, "junk"],
    get_selected_system_preset: () => ({ folder: "low" }),
  });
  page.dispatch({ type: "window/open", window: "settings" });
  page.dispatch({ type: "settings/tab", view: "graphics" });
  await until("the presets", () => page.getState().settings.presets !== null);
  assert.deepEqual(page.getState().settings.presets, [{ name: "", description: "7", folder_name: "low" }]);
  assert.equal(page.getState().settings.selectedPreset, "");
  page.owner.end();
});

test("an installation folder answered as a record is none: the files dialog and the launch get the empty path", async (t) => {
  const page = await signedInPage(t, { get_install_path: () => ({}) });
  await until("the check", () => page.getState().files.checked);
  assert.equal(page.getState().files.installPath, "");
  page.owner.end();
});

test("the updater's check before a join: only a plainly available update with a version text stops it", async (t) => {
  const cases = [
    // [what, check reply, the join goes on]
    ["a version that is a record", { available: true, version: { v: 2 }, currentVersion: "1", rid: 1 }, true],
    ["no version", { available: true, currentVersion: "1", rid: 1 }, true],
    ['available "yes"', { available: "yes", version: "2.0.0", currentVersion: "1", rid: 1 }, true],
    ["a text", "update!", true],
    ["a real update", { available: true, version: "2.0.0", currentVersion: "1", rid: 1 }, false],
  ];
  for (const [what, reply, joins] of cases) {
    await t.test(what, async (t) => {
    const page = await signedInPage(t, {
      "plugin:updater|check": () => reply,
      "plugin:updater|download_and_install": () => {
        throw new Error("no package");
      },
      join_queue: () => ({ success: true }),
    });
    page.dispatch({ type: "queue/start", queueId: 1 });
    // A real update goes on to its dialog (whose steps wait for drawings this page never makes).
    const ended = () => page.called().includes(joins ? "join_queue" : "plugin:updater|download_and_install");
    await until(`the join's end (${what})`, ended);
    await settle();
    assert.equal(page.called().includes("join_queue"), joins, what);
    assert.equal(page.called().includes("plugin:updater|download_and_install"), !joins, what);
    for (const c of page.calls.filter((c) => c.cmd === "plugin:dialog|message")) assert.doesNotMatch(c.args.message, /object Object|undefined/, what);
    assert.doesNotMatch(page.getState().update.status ?? "", /object Object|undefined/, what);
    page.owner.end();
    });
  }
});

test("a pushed online count that is no number shows unknown, as the sign-in's own count does", async (t) => {
  const page = await signedInPage(t);
  for (const [what, value, count] of [
    ["a number", 57, 57],
    ["a record", { n: 1 }, null],
    ["a list", [1, 2], null],
    ["true", true, null],
    ["a long text", "9".repeat(300), null],
    ["zero", 0, 0],
  ]) {
    page.socket().push({ type: "OnlineCountUpdate", payload: { online_players: value } });
    await settle();
    assert.equal(page.getState().onlinePlayers, count, what);
  }
  page.owner.end();
});
