// The settings window in the real window: presets, the option sliders and their labels, saving
// while a slider moves, key capture of keys and mouse buttons, and the reset of the bindings.
// What is stored is read back from the settings file on disk.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { waitFor, readLines, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { calls, recordCalls } from "./ui-actions.mjs";

let home, env, app, ui;
// The mouse sensitivity the drag left behind.
let dragged;

const SEEDED = {
  mouseSensitivity: "15",
  bEnableMouseSmoothing: "TRUE",
  fScopeSensitivity: "-0.7",
  fAdsSensitivity: "0.35",
  bEnableAimAssist: "no",
  keybindings: null,
  masterVolume: "0.500000",
  sfxVolume: "0.25",
  musicVolume: "1",
  voiceVolume: "0",
  desiredAspectRatio: "SETTINGAR_4x3",
};

const settingsFile = () => JSON.parse(readFileSync(path.join(home, ".config", "com.pellwick.app", "pellwick_launcher_settings.json"), "utf8"));
const stored = () => settingsFile().game_settings;
const windowOpen = () => ui.exists("#settings-modal-backdrop");
// No read or save of the game settings is waiting for its answer.
const settledSaves = async () => (await calls(app)).filter((c) => c.cmd === "get_game_settings" || c.cmd === "save_game_settings").every((c) => c.answered);
const activeTab = () => app.run("return document.querySelector('.settings-tab.active')?.dataset.settingsTab ?? null;");
const status = (id) => app.run("const el = document.getElementById(arguments[0]); return el && [el.textContent, el.classList.contains('text-realm-green') ? 'green' : el.classList.contains('text-realm-red') ? 'red' : ''];", id);
// The status line follows the command's reply, a moment after the file is written.
const statusIs = (id, want) => waitFor(`${id}: ${want[0]}`, async () => JSON.stringify(await status(id)) === JSON.stringify(want), { timeout: 5000 });
const value = (id) => app.run("const el = document.getElementById(arguments[0]); return el.type === 'checkbox' ? el.checked : el.value;", id);
const label = (id) => ui.text(`#${id}-value`);
const field = (command) => app.run("const f = document.querySelector(`.keybind-field[data-command='${arguments[0]}']`); return [f.value, f.classList.contains('capturing')];", command);

// Opens the window first when no test before left it open.
async function showView(view) {
  if (!(await windowOpen())) {
    await ui.clickInView("#open-settings-modal");
    await waitFor("the settings window", windowOpen);
  }
  await ui.clickInView(`.settings-tab[data-settings-tab="${view}"]`);
  assert.equal(await activeTab(), view);
  if (view === "sensitivity" || view === "audio")
    await waitFor("the loaded form", async () => (await status("game-settings-status"))[0] === "" && !(await app.run("return document.getElementById('game-settings-form').classList.contains('pointer-events-none');")));
}

beforeEach(firstTest(async () => {
  ui = await startSession("settings", {
    // The first reset question is answered no, the second yes.
    before: (e) => writeFileSync(e.PELLWICK_DIALOG_SCRIPT, "false\ntrue\n"),
    disclaimer: true,
  });
  ({ app, home, env } = ui);
  await recordCalls(app);
  await ui.invoke("save_game_settings", { settings: SEEDED });
  await ui.signIn("tester");
}));

after(async () => {
  await ui?.stop();
});

test("the window opens on Graphics; a preset click moves the mark, says so and is stored", async () => {
  await ui.clickInView("#open-settings-modal");
  await waitFor("the settings window", windowOpen);
  assert.equal(await activeTab(), "graphics");
  assert.deepEqual(await app.run("return [...document.querySelectorAll('.settings-tab')].map((t) => t.textContent.trim());"), ["Graphics", "Sensitivity", "Audio & Display", "Keybindings"]);
  const cards = () =>
    app.run("return [...document.querySelectorAll('#system-preset-selector .preset-card')].map((c) => [c.dataset.preset, c.querySelector('.font-bold').textContent, c.querySelector('.preset-mark').textContent, c.classList.contains('selected')]);");
  assert.deepEqual(await waitFor("the preset cards", async () => (await cards()).length === 4 && cards()), [
    ["low", "Low", "", false],
    ["medium", "Medium", "", false],
    ["high", "High", "", false],
    ["ultra", "Ultra", "✓", true],
  ]);
  assert.equal(await ui.text("#system-preset-selector .preset-card[data-preset='low'] .text-sm"), "Low graphics & best performance");
  await ui.picture("settings-graphics");

  await ui.clickInView(".preset-card[data-preset='medium']");
  await waitFor("the mark on Medium", async () => (await cards())[1][2] === "✓");
  assert.deepEqual((await cards()).map((c) => c[2]), ["", "✓", "", ""]);
  await statusIs("graphics-settings-status", ["Graphics preset saved! Will apply on next launch.", "green"]);
  assert.equal(settingsFile().selected_system_preset, "medium");
  await waitFor("the status emptied", async () => (await status("graphics-settings-status"))[0] === "", { timeout: 5000 });
});

test("the sliders show the stored values with their decimals and save while they move", async () => {
  await showView("sensitivity");
  assert.deepEqual(
    [await label("setting-mouse-sensitivity"), await label("setting-ads-sensitivity"), await label("setting-scope-sensitivity")],
    ["15", "0.35", "-0.70"],
  );
  assert.deepEqual([await value("setting-mouse-sensitivity"), await value("setting-ads-sensitivity"), await value("setting-scope-sensitivity")], ["15", "0.35", "-0.7"]);
  assert.deepEqual([await value("setting-mouse-smoothing"), await value("setting-aim-assist")], [true, false]);
  await ui.picture("settings-sensitivity");

  // A drag: the label shows two decimals while the slider moves, and the last position shown is stored.
  const box = await ui.box("#setting-mouse-sensitivity");
  const y = Math.round(box.y + box.height / 2);
  await ui.drag({ x: Math.round(box.x + box.width * 0.16), y }, { x: Math.round(box.x + box.width * 0.72), y }, 16);
  dragged = await value("setting-mouse-sensitivity");
  assert.ok(Number(dragged) > 50, dragged);
  assert.equal(await label("setting-mouse-sensitivity"), `${dragged}.00`);
  await waitFor("the drag saved", async () => stored().mouseSensitivity === dragged);
  await statusIs("game-settings-status", ["Settings saved!", "green"]);

  // Key presses in quick succession: each one saves, and the last one is what stays.
  const slider = await ui.element("#setting-ads-sensitivity");
  await app.cmd("POST", `/element/${slider}/value`, { text: "\uE014".repeat(8) });
  const moved = await value("setting-ads-sensitivity");
  assert.equal(moved, "0.75");
  await waitFor("the presses saved", async () => stored().fAdsSensitivity === moved);
  // Once no read or save of the settings is on its way, no earlier press's save has landed after
  // the last.
  await waitFor("every save answered", settledSaves);
  assert.equal(stored().fAdsSensitivity, moved);

  await ui.clickInView("#setting-aim-assist");
  await waitFor("the check box saved", async () => stored().bEnableAimAssist === "true");
  // The other view's keys keep their stored texts.
  const s = stored();
  assert.deepEqual([s.masterVolume, s.sfxVolume, s.desiredAspectRatio, s.keybindings], ["0.500000", "0.25", "SETTINGAR_4x3", null]);
  assert.equal(s.bEnableMouseSmoothing, "true", "the whole view is saved as it stands");
});

test("Audio & Display: volumes with six decimals, an unknown aspect ratio shows no choice", async () => {
  await showView("audio");
  // What the other views stored, before this test's edits.
  const was = stored();
  assert.deepEqual(
    [await label("setting-master-volume"), await label("setting-sfx-volume"), await label("setting-music-volume"), await label("setting-voice-volume")],
    ["0.500000", "0.250000", "1.000000", "0.000000"],
  );
  assert.equal(await app.run("return document.getElementById('setting-aspect-ratio').selectedIndex;"), -1);
  await ui.picture("settings-audio");

  const music = await ui.element("#setting-music-volume");
  await app.cmd("POST", `/element/${music}/value`, { text: "\uE012" });
  await waitFor("the volume saved", async () => stored().musicVolume === "0.99");
  const s = stored();
  assert.deepEqual([s.masterVolume, s.sfxVolume, s.voiceVolume, s.desiredAspectRatio], ["0.5", "0.25", "0", ""]);
  assert.deepEqual([s.mouseSensitivity, s.fAdsSensitivity, s.bEnableAimAssist], [was.mouseSensitivity, was.fAdsSensitivity, was.bEnableAimAssist], "the Sensitivity keys stay");

  await ui.clickInView("#setting-aspect-ratio option[value='SETTINGAR_16x10']");
  await waitFor("the aspect ratio saved", async () => stored().desiredAspectRatio === "SETTINGAR_16x10");
});

test("key capture binds a key and a mouse button with the game's names; reset asks first", async () => {
  await showView("keybinds");
  const musicVolume = stored().musicVolume;
  const blocks = () =>
    app.run("return [...document.querySelectorAll('#keybindings-list .keybind-category')].map((b) => [b.querySelector('h4').textContent, b.querySelectorAll('.keybind-row').length]);");
  assert.deepEqual(await waitFor("the list", async () => (await blocks()).length === 4 && blocks()), [
    ["Movement", 7],
    ["Combat", 4],
    ["Abilities", 5],
    ["Interaction", 3],
  ]);
  assert.deepEqual(await field("GBA_Jump"), ["SpaceBar", false]);

  await ui.clickInView(".keybind-edit[data-command='GBA_Jump']");
  assert.deepEqual(await field("GBA_Jump"), ["Press any key...", true]);
  await ui.picture("settings-keybinds-capture");
  await ui.keys("\uE050");
  assert.deepEqual(await field("GBA_Jump"), ["RightShift", false]);
  await waitFor("the key saved", async () => stored().keybindings?.GBA_Jump === "RightShift");
  await statusIs("keybinds-status", ["Keybindings saved!", "green"]);

  // A mouse button anywhere on the page, and a digit.
  await ui.clickInView(".keybind-edit[data-command='GBA_Fire']");
  const row = await ui.box(".keybind-field[data-command='GBA_Fire']");
  await ui.mouseAt(Math.round(row.x - 200), Math.round(row.y + row.height / 2), 2);
  assert.deepEqual(await field("GBA_Fire"), ["RightMouseButton", false]);
  await ui.clickInView(".keybind-edit[data-command='GBA_Ability_1']");
  await ui.keys("1");
  assert.deepEqual(await field("GBA_Ability_1"), ["One", false]);
  await waitFor("both saved", async () => stored().keybindings?.GBA_Fire === "RightMouseButton" && stored().keybindings.GBA_Ability_1 === "One");
  const map = stored().keybindings;
  assert.equal(Object.keys(map).length, 19);
  assert.equal(map.GBA_Jump, "RightShift");
  assert.equal(stored().musicVolume, musicVolume, "the other settings stay");
  await waitFor("the status emptied", async () => (await status("keybinds-status"))[0] === "", { timeout: 5000 });
  await ui.picture("settings-keybinds");

  // Reset: answered no, nothing changes; answered yes, the defaults come back.
  await ui.clickInView("#reset-keybinds-btn");
  await waitFor("the first question", () => readLines(env.PELLWICK_DIALOG_LOG).length === 1);
  // Once the no is in the page (and the frame after it drawn), nothing was reset.
  await waitFor("the answer in the page", async () => (await calls(app, "plugin:dialog|ask")).at(-1)?.answered);
  assert.deepEqual(await field("GBA_Jump"), ["RightShift", false]);
  assert.equal(stored().keybindings.GBA_Jump, "RightShift");
  await ui.clickInView("#reset-keybinds-btn");
  await waitFor("the defaults", async () => (await field("GBA_Jump"))[0] === "SpaceBar");
  assert.deepEqual([(await field("GBA_Fire"))[0], (await field("GBA_Ability_1"))[0]], ["LeftMouseButton", "Three"]);
  await statusIs("keybinds-status", ["Keybindings reset to defaults!", "green"]);
  assert.equal(Object.keys(stored().keybindings).length, 33);
  assert.equal(stored().keybindings.GBA_Jump, "SpaceBar");
  assert.deepEqual(
    readLines(env.PELLWICK_DIALOG_LOG).map((d) => [d.op, d.message, d.title, d.kind, d.answer]),
    [
      ["ask", "Reset all keybindings to defaults?", null, null, false],
      ["ask", "Reset all keybindings to defaults?", null, null, true],
    ],
  );
});

test("Escape during a capture closes the window and saves nothing; it opens again on Graphics", async () => {
  if (!(await windowOpen()) || (await activeTab()) !== "keybinds") await showView("keybinds");
  await waitFor("the key list", () => ui.exists(".keybind-edit[data-command='GBA_Crouch']"));
  await ui.clickInView(".keybind-edit[data-command='GBA_Crouch']");
  assert.deepEqual(await field("GBA_Crouch"), ["Press any key...", true]);
  const saves = (await calls(app, "save_game_settings")).length;
  const crouch = stored().keybindings?.GBA_Crouch;
  await ui.keys("\uE00C");
  await waitFor("the window closed", async () => !(await windowOpen()));
  // Escape asked for no save: none was sent, and nothing is on its way.
  await waitFor("nothing on its way", settledSaves);
  assert.equal((await calls(app, "save_game_settings")).length, saves);
  assert.equal(stored().keybindings?.GBA_Crouch, crouch);
  // The capture has ended: keys reach the page again.
  await ui.clickInView("#open-settings-modal");
  await waitFor("the settings window", windowOpen);
  assert.equal(await activeTab(), "graphics");
  await ui.clickInView("#settings-modal-backdrop .modal-close");
  await waitFor("closed by its button", async () => !(await windowOpen()));
});
