// The loadout's rules: the stored choice and its repairs, names shown for ids, the tabs' lists
// and the class pictures' files.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const r = await load("rules/loadout.ts");

const CATALOGUE = {
  classes: [
    { id: 2285, name: "Warrior", skins: [{ id: 14173, name: "Default" }, { id: 23350, name: "Primal" }] },
    { id: 2493, name: "Hunter", skins: [{ id: 23297, name: "Default" }] },
    { id: 9, name: "Nobody", skins: [] },
  ],
  chickens: [{ id: 23274, name: "Default" }, { id: 23275, name: "Sprinkles" }],
  mounts: [{ id: 12616, name: "Default" }],
  contrails: [{ id: 23383, name: "Default" }, { id: 23384, name: "Sparks" }],
  map_markers: [{ id: 24069, name: "Default" }],
};
const EMPTY = { classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] };
const FIRSTS = { classId: 2285, skinId: 14173, chickenId: 23274, mountId: 12616, contrailId: 23383, mapMarkerId: 24069 };
const MEMORY = { classId: 2493, skinId: 23297, chickenId: 23275, mountId: 12616, contrailId: 23384, mapMarkerId: 24069 };

test("restoring a sign-in's choice: stored, repaired, unreadable or first", () => {
  const cases = [
    // [what, stored text, choice in memory, catalogue, selected after, store, drop stored, notes]
    ["nothing stored: the catalogue's firsts", null, r.emptyLoadout(), CATALOGUE, FIRSTS, true, false, []],
    ["nothing stored, no class in the catalogue: nothing changes", null, MEMORY, EMPTY, MEMORY, false, false, []],
    ["a whole stored choice", JSON.stringify(MEMORY), r.emptyLoadout(), CATALOGUE, MEMORY, true, false, []],
    [
      "a partial stored choice keeps what memory holds for the rest",
      '{"classId":2285,"skinId":23350}',
      MEMORY,
      CATALOGUE,
      { ...MEMORY, classId: 2285, skinId: 23350 },
      true,
      false,
      [],
    ],
    [
      "the disabled chicken goes back to the default one",
      JSON.stringify({ ...MEMORY, chickenId: 24630 }),
      r.emptyLoadout(),
      CATALOGUE,
      { ...MEMORY, chickenId: 23274 },
      true,
      false,
      ["warn:Disabled chicken skin (ID: 24630) was selected. Reverting to default."],
    ],
    ...[null, 0, undefined].map((c) => [
      `a contrail of ${c} becomes the default contrail`,
      JSON.stringify({ ...MEMORY, contrailId: c }),
      r.emptyLoadout(),
      CATALOGUE,
      { ...MEMORY, contrailId: 23383 },
      true,
      false,
      ["log:No contrail selected, setting a default."],
    ]),
    [
      "ids not in the catalogue are kept as they are",
      JSON.stringify({ ...MEMORY, mountId: 1, classId: -5 }),
      r.emptyLoadout(),
      CATALOGUE,
      { ...MEMORY, mountId: 1, classId: -5 },
      true,
      false,
      [],
    ],
    [
      "other keys, __proto__ among them, and values that are no ids change nothing",
      '{"__proto__":{"classId":1},"constructor":7,"isLoggedIn":true,"classId":"2285","skinId":1.5,"mountId":4294967296,"chickenId":true,"mapMarkerId":null}',
      MEMORY,
      CATALOGUE,
      { ...MEMORY, mapMarkerId: null },
      true,
      false,
      [],
    ],
    ...["{broken", "null", "[1,2]", '"text"', "7"].map((text) => [
      `unreadable ${text}: dropped, the choice in memory is stored again`,
      text,
      MEMORY,
      CATALOGUE,
      MEMORY,
      true,
      true,
      ["error:Failed to apply saved loadout"],
    ]),
    ["unreadable at the first sign-in: the empty choice is stored", "{broken", r.emptyLoadout(), CATALOGUE, r.emptyLoadout(), true, true, ["error:Failed to apply saved loadout"]],
  ];
  for (const [what, stored, memory, catalogue, after, store, drop, notes] of cases) {
    const before = structuredClone(memory);
    const out = r.restoreChoice(stored, memory, catalogue);
    assert.deepEqual(out.selected, after, what);
    assert.deepEqual(Object.keys(out.selected), [...r.LOADOUT_FIELDS], `${what}: only the six fields`);
    assert.equal(Object.getPrototypeOf(out.selected), Object.prototype, what);
    assert.deepEqual([out.store, out.dropStored], [store, drop], what);
    assert.deepEqual(out.notes.map((n) => `${n.level}:${n.text}`), notes, what);
    assert.deepEqual(memory, before, `${what}: the choice in memory is not changed in place`);
  }
  assert.equal({}.classId, undefined, "nothing reached Object.prototype");
});

test("the stored text holds the six ids in their order and reads back the same", () => {
  const text = r.storedLoadoutText({ ...MEMORY, extra: 1 });
  assert.equal(text, '{"classId":2493,"skinId":23297,"chickenId":23275,"mountId":12616,"contrailId":23384,"mapMarkerId":24069}');
  assert.deepEqual(r.restoreChoice(text, r.emptyLoadout(), CATALOGUE).selected, MEMORY);
});

test("names shown for a choice fall back to None for the class and Default for the rest", () => {
  const cases = [
    [FIRSTS, { class: "Warrior", skin: "Default", chicken: "Default", mount: "Default", contrail: "Default", mapMarker: "Default" }],
    [{ ...FIRSTS, skinId: 23350, chickenId: 23275, contrailId: 23384 }, { class: "Warrior", skin: "Primal", chicken: "Sprinkles", mount: "Default", contrail: "Sparks", mapMarker: "Default" }],
    // A skin of another class is no skin of the chosen one.
    [{ ...FIRSTS, classId: 2493, skinId: 23350 }, { class: "Hunter", skin: "Default", chicken: "Default", mount: "Default", contrail: "Default", mapMarker: "Default" }],
    [{ ...r.emptyLoadout(), classId: 1, chickenId: 99 }, { class: "None", skin: "Default", chicken: "Default", mount: "Default", contrail: "Default", mapMarker: "Default" }],
  ];
  for (const [selected, names] of cases) assert.deepEqual(r.loadoutNames(CATALOGUE, selected), names, JSON.stringify(selected));
  assert.deepEqual(r.loadoutNames(CATALOGUE, { ...FIRSTS, skinId: 23350, chickenId: 23275 }).skin, "Primal");
});

test("each tab lists its catalogue list; Skins lists the chosen class's skins or nothing", () => {
  assert.deepEqual(r.ITEM_TABS.map((t) => [t.type, t.label, t.field]), [
    ["skin", "Skins", "skinId"],
    ["chicken", "Chickens", "chickenId"],
    ["mount", "Mounts", "mountId"],
    ["contrail", "Contrails", "contrailId"],
    ["mapmarker", "Markers", "mapMarkerId"],
  ]);
  const ids = (type, classId) => r.itemsOf(type, CATALOGUE, classId).map((i) => i.id);
  assert.deepEqual(ids("skin", 2285), [14173, 23350]);
  assert.deepEqual(ids("skin", 9), []);
  assert.deepEqual(ids("skin", null), []);
  assert.deepEqual(ids("skin", 777), []);
  assert.deepEqual(ids("chicken", null), [23274, 23275]);
  assert.deepEqual(ids("mapmarker", 2285), [24069]);
  assert.equal(r.itemTab("skins"), undefined);
});

test("the defaults of a catalogue with empty lists leave those ids unset", () => {
  assert.deepEqual(r.defaultLoadout({ ...EMPTY, classes: [{ id: 9, name: "Nobody", skins: [] }] }), { ...r.emptyLoadout(), classId: 9 });
  assert.equal(r.defaultLoadout(EMPTY), null);
});

test("class pictures: the five classes by name in any case, every other name the warrior's", () => {
  const cases = [
    ["Warrior", "warrior.png"],
    ["HUNTER", "hunter.png"],
    ["mage", "mage.png"],
    ["Assassin", "assassin.png"],
    ["Engineer", "engineer.png"],
    ["Knight", "warrior.png"],
    ["../Mage", "warrior.png"],
    ["", "warrior.png"],
  ];
  for (const [name, file] of cases) assert.equal(r.classImageFile(name), file, name);
});

test("ids are 32-bit integers", () => {
  const cases = [
    [0, true],
    [2285, true],
    [-2147483648, true],
    [2147483647, true],
    [2147483648, false],
    [1.5, false],
    [NaN, false],
    ["2285", false],
    [null, false],
  ];
  for (const [v, ok] of cases) assert.equal(r.isId(v), ok, String(v));
});
