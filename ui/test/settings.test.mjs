// The settings window's rules: controls and labels, stored option texts, key and mouse-button
// names, the key-binding list, and the order of the settings writes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const s = await load("rules/settings.ts");

test("the form's controls: ids, keys, views and the decimals of their labels", () => {
  assert.deepEqual(
    s.SETTING_CONTROLS.map((c) => [c.id, c.key, c.view, c.kind, c.decimals ?? null]),
    [
      ["setting-mouse-sensitivity", "mouseSensitivity", "sensitivity", "slider", 0],
      ["setting-ads-sensitivity", "fAdsSensitivity", "sensitivity", "slider", 2],
      ["setting-scope-sensitivity", "fScopeSensitivity", "sensitivity", "slider", 2],
      ["setting-mouse-smoothing", "bEnableMouseSmoothing", "sensitivity", "checkbox", null],
      ["setting-aim-assist", "bEnableAimAssist", "sensitivity", "checkbox", null],
      ["setting-master-volume", "masterVolume", "audio", "slider", 6],
      ["setting-sfx-volume", "sfxVolume", "audio", "slider", 6],
      ["setting-music-volume", "musicVolume", "audio", "slider", 6],
      ["setting-voice-volume", "voiceVolume", "audio", "slider", 6],
      ["setting-aspect-ratio", "desiredAspectRatio", "audio", "choice", null],
    ],
  );
  assert.deepEqual(s.controlsOf("graphics"), []);
  assert.deepEqual(s.SETTINGS_TABS.map((t) => [t.view, t.label]), [
    ["graphics", "Graphics"],
    ["sensitivity", "Sensitivity"],
    ["audio", "Audio & Display"],
    ["keybinds", "Keybindings"],
  ]);
});

test("slider labels and stored numbers", () => {
  const labels = [
    [15, 0, "15"],
    [0.5, 6, "0.500000"],
    [-0.7, 2, "-0.70"],
    [0.35, 2, "0.35"],
    [1, 2, "1.00"],
    [NaN, 2, ""],
  ];
  for (const [v, d, text] of labels) assert.equal(s.sliderLabel(v, d), text, `${v} with ${d}`);
  assert.equal(s.sliderLabel(0.123), "0.12", "two decimals while moving");
  const numbers = [
    ["15", 15],
    ["0.500000", 0.5],
    ["-0.7", -0.7],
    [" 2 ", 2],
    ["", null],
    ["abc", null],
    ["1e400", null],
    [null, null],
    [3, null],
  ];
  for (const [text, n] of numbers) assert.equal(s.storedNumber(text), n, String(text));
});

test("a check box is ticked for true in any letter case, for nothing else", () => {
  const cases = [
    ["true", true],
    ["True", true],
    ["TRUE", true],
    ["false", false],
    [" true", false],
    ["1", false],
    ["", false],
    [null, false],
  ];
  for (const [text, ticked] of cases) assert.equal(s.isTicked(text), ticked, String(text));
});

test("a save puts the view's values over the stored record and keeps the rest", () => {
  const stored = { mouseSensitivity: "15", masterVolume: "0.500000", desiredAspectRatio: "SETTINGAR_16x9", keybindings: { GBA_Jump: "SpaceBar" } };
  const next = s.recordWith(stored, [
    ["mouseSensitivity", "42"],
    ["bEnableMouseSmoothing", "true"],
  ]);
  assert.deepEqual(next, { ...stored, mouseSensitivity: "42", bEnableMouseSmoothing: "true" });
  assert.equal(stored.mouseSensitivity, "15", "the read record is not changed");
  assert.deepEqual(s.recordWith(null, [["a", "1"]]), { a: "1" });
});

test("the game's names of keys", () => {
  const cases = [
    [{ key: " " }, "SpaceBar"],
    [{ key: "Control", location: 1 }, "LeftControl"],
    [{ key: "Control", location: 2 }, "RightControl"],
    [{ key: "Alt", location: 1 }, "LeftAlt"],
    [{ key: "Alt", location: 2 }, "RightAlt"],
    [{ key: "Shift", location: 1 }, "LeftShift"],
    [{ key: "Shift", location: 2 }, "RightShift"],
    [{ key: "ArrowUp" }, "Up"],
    [{ key: "ArrowDown" }, "Down"],
    [{ key: "ArrowLeft" }, "Left"],
    [{ key: "ArrowRight" }, "Right"],
    [{ key: "1" }, "One"],
    [{ key: "5" }, "Five"],
    [{ key: "9" }, "Nine"],
    [{ key: "0" }, "Zero"],
    [{ key: "q" }, "Q"],
    [{ key: "Q" }, "Q"],
    [{ key: "Escape" }, "ESCAPE"],
    [{ key: "Tab" }, "TAB"],
    [{ key: "F5" }, "F5"],
  ];
  for (const [e, name] of cases) assert.equal(s.keyName(e), name, JSON.stringify(e));
});

test("the game's names of mouse buttons; others have none", () => {
  const cases = [
    [0, "LeftMouseButton"],
    [1, "MiddleMouseButton"],
    [2, "RightMouseButton"],
    [3, "Mouse4"],
    [4, "Mouse5"],
    [5, null],
    [-1, null],
    [1.5, null],
  ];
  for (const [b, name] of cases) assert.equal(s.mouseButtonName(b), name, String(b));
});

test("the key-binding list keeps the categories' order and shows stored keys over defaults", () => {
  const jump = { category: "Movement", command: "GBA_Jump", display_name: "Jump", key: "SpaceBar" };
  const fire = { category: "Combat", command: "GBA_Fire", display_name: "Fire", key: "LeftMouseButton" };
  const info = [
    ["Movement", [jump, { command: 5 }]],
    ["Combat", [fire]],
    ["broken"],
    "nothing",
  ];
  const blocks = s.bindingBlocks(info);
  assert.deepEqual(blocks.map((b) => [b.category, b.bindings.map((x) => x.command)]), [
    ["Movement", ["GBA_Jump"]],
    ["Combat", ["GBA_Fire"]],
  ]);
  assert.deepEqual(s.bindingBlocks({}), []);
  const cases = [
    [{ GBA_Jump: "J" }, jump, "J"],
    [{ GBA_Jump: "" }, jump, "SpaceBar"],
    [{}, jump, "SpaceBar"],
    [null, jump, "SpaceBar"],
    [{ GBA_Jump: 7 }, jump, "SpaceBar"],
  ];
  for (const [map, binding, key] of cases) assert.equal(s.shownKey(map, binding), key, JSON.stringify(map));
});

// A stand-in for the native side's multi-threaded runtime: each call answers after its own delay.
function store() {
  const st = { value: 0, log: [] };
  const later = (ms, fn) => new Promise((res) => setTimeout(() => res(fn()), ms));
  return {
    st,
    read: (ms) => later(ms, () => st.value),
    write: (ms, v) => later(ms, () => (st.value = v, st.log.push(v))),
  };
}

test("queued writes land in the order they were made, even when an earlier one answers late", async () => {
  const { st, read, write } = store();
  const q = new s.SerialQueue();
  const delays = [30, 1, 15, 0, 5];
  await Promise.all(delays.map((ms, i) => q.run(async () => {
    await read(ms);
    await write(ms, i + 1);
  })));
  assert.deepEqual(st.log, [1, 2, 3, 4, 5]);
  assert.equal(st.value, 5);

  // Without the queue the same writes interleave and an earlier one wins: the fault it prevents.
  const bare = store();
  await Promise.all(delays.map(async (ms, i) => {
    await bare.read(ms);
    await bare.write(ms, i + 1);
  }));
  assert.notEqual(bare.st.value, 5);
});

test("of a burst of saves of one view only the running one and the newest run; other keys keep their place", async () => {
  const { st, write } = store();
  const q = new s.SerialQueue();
  const done = [q.runLatest("form:audio", () => write(20, 1))];
  await new Promise((res) => setTimeout(res, 5));
  for (let v = 2; v <= 6; v++) done.push(q.runLatest("form:audio", () => write(5, v)));
  done.push(q.run(() => write(1, "keys")));
  done.push(q.runLatest("form:audio", () => write(1, 7)));
  done.push(q.runLatest("form:sensitivity", () => write(1, "s")));
  await Promise.all(done);
  assert.deepEqual(st.log, [1, 6, "keys", 7, "s"]);

  // A failing task fails its callers and the queue goes on.
  const failed = q.run(async () => {
    throw new Error("Write error: disk full");
  });
  const after = q.run(() => write(0, "next"));
  await assert.rejects(failed, /disk full/);
  await after;
  assert.equal(st.value, "next");
});

test("the settings window's writes go through the page's one writer: a drag's saves collapse to the newest and a read waits its turn", async (t) => {
  const { fakeTimers, loadPage, settle, until } = await import("./fake-page.mjs");
  fakeTimers(t);
  let stored = { masterVolume: "1.0", keybindings: {} };
  const held = [];
  const page = await loadPage({
    get_game_settings: () => ({ ...stored }),
    save_game_settings: ({ settings }) => new Promise((resolve) => held.push(() => resolve((stored = settings), null))),
    get_system_presets: () => [],
    get_selected_system_preset: () => "",
  });
  page.signIn("me", { success: true, username: "Me" });
  page.dispatch({ type: "window/open", window: "settings" });
  page.dispatch({ type: "settings/tab", view: "audio" });
  await until("the form is read", () => page.getState().settings.form.loading === false && page.called().includes("get_game_settings"));
  const io = () => page.calls.filter((c) => c.cmd.endsWith("game_settings")).map((c) => (c.cmd === "save_game_settings" ? `save ${c.args.settings.masterVolume}` : "read"));
  const release = async () => {
    await until("a save", () => held.length > 0);
    held.shift()();
    await settle();
  };

  for (const v of ["0.1", "0.2", "0.3", "0.4"]) {
    page.dispatch({ type: "settings/edit", values: [["masterVolume", v]] });
    await settle();
  }
  page.dispatch({ type: "settings/tab", view: "sensitivity" });
  await settle();
  assert.deepEqual(io(), ["read", "read", "save 0.1"], "the rest waits behind the running save");
  await release();
  assert.deepEqual(io(), ["read", "read", "save 0.1", "read", "save 0.4"], "of the drag's waiting saves only the newest runs");
  await release();
  await until("the sensitivity form is read after the writes", () => io().length === 6);
  assert.equal(io()[5], "read");
  assert.equal(stored.masterVolume, "0.4");
  assert.equal(held.length, 0);
  page.owner.end();
});
