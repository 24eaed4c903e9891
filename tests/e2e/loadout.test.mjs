// The loadout panel and the loadout window in the real window: the first choice of a user, the
// repairs of a stored choice, the tabs with their pictures, the choices and how the window
// closes. Item and class pictures come from a resource folder where one chicken picture and one
// class picture are missing.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, symlinkSync } from "node:fs";
import path from "node:path";
import { ROOT, waitFor, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";

const MISSING_CHICKEN = 23275;
const MISSING_CLASS = "engineer.png";

let app, ui, catalogue;

// A resource folder like the shipped one, without the two missing pictures.
function resourceFolder(dir) {
  const assets = path.join(dir, "assets");
  mkdirSync(assets, { recursive: true });
  for (const sub of ["logo", "skins", "mounts", "contrails", "map_markers"]) symlinkSync(path.join(ROOT, "assets", sub), path.join(assets, sub));
  const partial = (sub, left) => {
    mkdirSync(path.join(assets, sub));
    for (const f of readdirSync(path.join(ROOT, "assets", sub))) if (f !== left) symlinkSync(path.join(ROOT, "assets", sub, f), path.join(assets, sub, f));
  };
  partial("chickens", `${MISSING_CHICKEN}.png`);
  partial("classes", MISSING_CLASS);
  return dir;
}

const stored = async (user) => JSON.parse((await ui.storage(`varrel-launcher-loadout-${user}`)) ?? "null");
const panelRows = () => app.run("return [...document.querySelectorAll('#loadout-rows > div')].map((r) => [r.querySelector('dt').textContent.trim(), r.querySelector('dd').textContent.trim()]);");
const summary = () => app.run("return [...document.querySelectorAll('#modal-loadout-display > div')].map((b) => [...b.children].map((c) => c.textContent.trim()));");
const grid = () =>
  app.run(`return [...document.querySelectorAll('#modal-item-grid .item-card')].map((c) => ({
    id: Number(c.dataset.itemId), type: c.dataset.itemType, name: c.textContent.trim(), selected: c.classList.contains('selected'),
    picture: c.style.backgroundImage.startsWith('url("data:image/png;base64,'), spinner: !!c.querySelector('.item-spinner') }));`);
const windowOpen = () => ui.exists("#loadout-modal-backdrop");
const activeTab = () => app.run("return document.querySelector('.armory-tab.active')?.dataset.armoryTab ?? null;");

// Waits until every card of the grid has its picture or, for a missing one, neither picture nor spinner.
async function picturesIn(type, count) {
  return waitFor(`the ${type} pictures`, async () => {
    const cards = await grid();
    return cards.length === count && cards.every((c) => c.type === type && !c.spinner && (c.picture || (type === "chicken" && c.id === MISSING_CHICKEN))) && cards;
  });
}

beforeEach(firstTest(async () => {
  ui = await startSession("loadout", { env: ({ home }) => ({ PELLWICK_RESOURCE_DIR: resourceFolder(path.join(home, "resources")) }), disclaimer: true });
  app = ui.app;
  catalogue = await ui.invoke("get_customization_data");
}));

after(async () => {
  await ui?.stop();
});

/** Signed in as "tester" (the first test signs in; a test chosen alone does it here). */
async function signedIn() {
  if (await app.run("return document.getElementById('app-container').classList.contains('hidden');")) await ui.signIn("tester");
}

test("a first sign-in stores and shows the catalogue's first class, skin and items", async () => {
  await ui.signIn("tester");
  const firsts = { classId: 2285, skinId: 14173, chickenId: 23274, mountId: 12616, contrailId: 23383, mapMarkerId: 24069 };
  assert.deepEqual(await waitFor("the stored loadout", () => stored("tester")), firsts);
  await waitFor("the panel", async () => (await panelRows())[0][1] === "Warrior");
  assert.deepEqual(await panelRows(), [
    ["Class", "Warrior"],
    ["Skin", "Default"],
    ["Chicken", "Default"],
    ["Mount", "Default"],
    ["Contrail", "Default"],
    ["Marker", "Default"],
  ]);
  assert.equal(await ui.text("#dnd-toggle-button"), "DND Off");
  assert.equal(await ui.text("#open-loadout-modal"), "Customize Loadout");
  assert.equal(await ui.text("#open-settings-modal"), "Game Settings");
  // The buttons sit at the bottom of the panel, inside it.
  const [panel, settings] = [await ui.box("#loadout-panel"), await ui.box("#open-settings-modal")];
  assert.ok(settings.y + settings.height <= panel.y + panel.height && settings.y + settings.height > panel.y + panel.height - 40, JSON.stringify({ panel, settings }));
  await ui.picture("loadout-panel");
});

test("the loadout window: classes, skins, the other tabs with their pictures, and the choices", async () => {
  await signedIn();
  await ui.clickInView("#open-loadout-modal");
  await waitFor("the loadout window", windowOpen);
  assert.equal(await activeTab(), "skin");
  assert.deepEqual(await app.run("return [...document.querySelectorAll('.armory-tab')].map((t) => [...t.querySelectorAll('span')].map((s) => s.textContent.trim()));"), [
    ["👕", "Skins"],
    ["🐔", "Chickens"],
    ["🐴", "Mounts"],
    ["☄️", "Contrails"],
    ["📍", "Markers"],
  ]);
  // Class cards with their pictures; the class without a picture shows the generic icon.
  const classes = await waitFor("the class cards", () =>
    app.run(`const cards = [...document.querySelectorAll('#modal-class-select .class-card-small')];
      const ready = cards.length === 5 && cards.every((c) => { const i = c.querySelector('img'); return !i || (i.complete && i.naturalWidth > 0); });
      return ready && cards.map((c) => [c.textContent.trim(), c.classList.contains('selected'), c.querySelector('img') ? 'picture' : c.querySelector('svg') ? 'icon' : 'none']);`),
  );
  assert.deepEqual(classes, [
    ["Warrior", true, "picture"],
    ["Hunter", false, "picture"],
    ["Mage", false, "picture"],
    ["Assassin", false, "picture"],
    ["Engineer", false, "icon"],
  ]);
  // Only the five class pictures are served from the resource folder, nothing else of it.
  const served = await app.run(`return Promise.all(arguments[0].map((p) => fetch(p).then((r) => r.status, () => "refused")));`, [
    "/assets/classes/warrior.png",
    "/assets/classes/engineer.png",
    "/assets/classes/knight.png",
    "/assets/classes/../skins/14173.png",
    "/assets/classes/%2e%2e/skins/14173.png",
    "/assets/skins/14173.png",
  ]);
  assert.deepEqual(served, [200, "refused", "refused", "refused", "refused", "refused"]);
  const warrior = catalogue.classes[0];
  const skins = await picturesIn("skin", warrior.skins.length);
  assert.deepEqual(skins.map((c) => c.name), warrior.skins.map((s) => s.name));
  assert.deepEqual(skins.filter((c) => c.selected).map((c) => c.id), [14173]);
  assert.deepEqual(await summary(), [
    ["Class", "Warrior"],
    ["Skin", "Default"],
    ["Chicken", "Default"],
    ["Mount", "Default"],
    ["Contrail", "Default"],
    ["Map Marker", "Default"],
  ]);
  await ui.picture("loadout-window");

  // Another class picks its first skin and updates the grid, the summary and the panel.
  const hunter = catalogue.classes[1];
  await ui.clickInView(`.class-card-small[data-class-id="${hunter.id}"]`);
  await waitFor("the hunter's loadout", async () => (await stored("tester")).classId === hunter.id);
  assert.equal((await stored("tester")).skinId, hunter.skins[0].id);
  await picturesIn("skin", hunter.skins.length);
  assert.deepEqual((await summary()).slice(0, 2), [["Class", "Hunter"], ["Skin", hunter.skins[0].name]]);
  assert.deepEqual((await panelRows()).slice(0, 2), [["Class", "Hunter"], ["Skin", hunter.skins[0].name]]);
  assert.equal(await app.run("return document.querySelector('.class-card-small.selected').textContent.trim();"), "Hunter");

  // A skin of the class is chosen and stored; a click on the chosen class changes nothing.
  const skin = hunter.skins[2];
  await ui.clickInView(`.item-card[data-item-id="${skin.id}"]`);
  await waitFor("the chosen skin", async () => (await stored("tester")).skinId === skin.id);
  await ui.clickInView(`.class-card-small[data-class-id="${hunter.id}"]`);
  assert.equal((await stored("tester")).skinId, skin.id);
  assert.deepEqual((await summary())[1], ["Skin", skin.name]);
  assert.deepEqual((await panelRows())[1], ["Skin", skin.name]);
  assert.deepEqual((await grid()).filter((c) => c.selected).map((c) => c.id), [skin.id]);

  // The other tabs: no class selector, their whole list, pictures; a missing picture shows neither picture nor spinner.
  const tabs = [
    ["chicken", "chickens", "chickenId", 2],
    ["mount", "mounts", "mountId", 5],
    ["contrail", "contrails", "contrailId", 1],
    ["mapmarker", "map_markers", "mapMarkerId", 3],
  ];
  for (const [type, list, field, pick] of tabs) {
    await ui.clickInView(`.armory-tab[data-armory-tab="${type}"]`);
    assert.equal(await activeTab(), type);
    assert.equal(await app.run("return document.getElementById('modal-class-select').childElementCount;"), 0, type);
    const cards = await picturesIn(type, catalogue[list].length);
    assert.deepEqual(cards.map((c) => c.id), catalogue[list].map((i) => i.id), type);
    if (type === "chicken") {
      const missing = cards.find((c) => c.id === MISSING_CHICKEN);
      assert.deepEqual([missing.picture, missing.spinner], [false, false]);
      await ui.picture("loadout-window-chickens");
    }
    const item = catalogue[list][pick];
    await ui.clickInView(`.item-card[data-item-id="${item.id}"]`);
    await waitFor(`the chosen ${type}`, async () => (await stored("tester"))[field] === item.id);
    assert.deepEqual((await grid()).filter((c) => c.selected).map((c) => c.id), [item.id]);
  }
  const names = (list, field, s) => catalogue[list].find((i) => i.id === s[field]).name;
  const s = await stored("tester");
  assert.deepEqual(await summary(), [
    ["Class", "Hunter"],
    ["Skin", skin.name],
    ["Chicken", names("chickens", "chickenId", s)],
    ["Mount", names("mounts", "mountId", s)],
    ["Contrail", names("contrails", "contrailId", s)],
    ["Map Marker", names("map_markers", "mapMarkerId", s)],
  ]);
  assert.deepEqual((await panelRows()).map((r) => r[1]), (await summary()).map((r) => r[1]));
});

test("Escape, the backdrop and the close button close the window; it opens again on Skins", async () => {
  await signedIn();
  if (!(await windowOpen())) {
    await ui.clickInView("#open-loadout-modal");
    await waitFor("the loadout window", windowOpen);
  }
  assert.equal(await windowOpen(), true);
  await ui.keys("\uE00C");
  await waitFor("closed by Escape", async () => !(await windowOpen()));
  await ui.keys("\uE00C");

  await ui.clickInView("#open-loadout-modal");
  await waitFor("the loadout window", windowOpen);
  assert.equal(await activeTab(), "skin");
  assert.equal(await app.run("return document.querySelectorAll('#loadout-modal-backdrop').length;"), 1);
  // A click inside the window does not close it; one on the backdrop outside it does.
  const box = await ui.box(".modal-window");
  await ui.mouseAt(Math.round(box.x + box.width / 2), Math.round(box.y + box.height - 8));
  assert.equal(await windowOpen(), true);
  await ui.mouseAt(12, Math.round(box.y + box.height / 2));
  await waitFor("closed by the backdrop", async () => !(await windowOpen()));

  await ui.clickInView("#open-loadout-modal");
  await waitFor("the loadout window", windowOpen);
  await ui.clickInView("#loadout-modal-backdrop .modal-close");
  await waitFor("closed by its button", async () => !(await windowOpen()));
  // Escape after the window is gone reaches nothing of it.
  await ui.clickInView("#open-settings-modal");
  await waitFor("the settings window", () => ui.exists("#settings-modal-backdrop"));
  await ui.keys("\uE00C");
  await waitFor("the settings window closed", async () => !(await ui.exists("#settings-modal-backdrop")));
});

test("a click on a card moves only its colours and its name: no transform or shadow of a card is transitioned", async () => {
  await signedIn();
  await ui.clickInView("#open-loadout-modal");
  await waitFor("the loadout window", windowOpen);
  await ui.clickInView('.armory-tab[data-armory-tab="chicken"]');
  await picturesIn("chicken", catalogue.chickens.length);
  // Every transition that starts inside a card from now on, by its property.
  await app.run(`window.__cardTransitions = [];
    document.addEventListener("transitionrun", (e) => e.target.closest?.(".item-card") && window.__cardTransitions.push(e.propertyName));`);
  const item = catalogue.chickens[4];
  await ui.clickInView(`.item-card[data-item-id="${item.id}"]`);
  await waitFor("the chosen chicken", async () => (await grid()).find((c) => c.selected)?.id === item.id);
  const moved = await app.run(`await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
    return [...new Set(window.__cardTransitions)].sort();`);
  // The chosen card's border turns gold, the name under the pointer slides in.
  assert.ok(moved.some((p) => /^border-.*color$/.test(p)) && moved.includes("bottom"), moved.join(", "));
  assert.deepEqual(moved.filter((p) => !/color$/.test(p) && p !== "bottom"), [], moved.join(", "));
  await ui.clickInView("#loadout-modal-backdrop .modal-close");
  await waitFor("closed by its button", async () => !(await windowOpen()));
});

// The play state of each endless animation of the page behind the windows (on the
// signed-in screen: the status dot and the online dots pulse).
const behind = () =>
  app.run(`return document.getAnimations().filter((a) => a instanceof CSSAnimation && a.effect?.target?.closest('#app-header, main')).map((a) => a.playState);`);

test("the page behind an open window stands still and moves again once the window closes", async () => {
  await signedIn();
  for (const [opener, id] of [["#open-loadout-modal", "#loadout-modal-backdrop"], ["#open-settings-modal", "#settings-modal-backdrop"]]) {
    // A real click wakes the page's motion.
    await ui.clickInView("#loadout-panel-title");
    const moving = await behind();
    assert.ok(moving.length > 0 && moving.every((s) => s === "running"), `before ${id}: ${moving}`);
    await ui.clickInView(opener);
    await waitFor(id, () => ui.exists(id));
    assert.deepEqual(new Set(await behind()), new Set(["paused"]), id);
    await ui.clickInView(`${id} .modal-close`);
    await waitFor(`${id} closed`, async () => !(await ui.exists(id)));
    assert.deepEqual(new Set(await behind()), new Set(["running"]), `after ${id}`);
  }
});

// How the page behind looks: the filters of the header, the main area and each of its panels
// (blurred one by one, the area itself not again), the veil's own
// backdrop filter, and where the first streak stands in its rise.
const look = () =>
  app.run(`const veil = document.querySelector('.modal-backdrop');
    const own = veil && (getComputedStyle(veil).getPropertyValue('backdrop-filter') || getComputedStyle(veil).getPropertyValue('-webkit-backdrop-filter'));
    const streak = document.querySelector('#background-animation .streak').getAnimations().find((a) => a.animationName === 'streak-rise');
    return { behind: [...document.querySelectorAll('#app-header, #app-container, #app-container > section')].map((e) => getComputedStyle(e).filter), veil: own || null, streak: streak ? streak.currentTime : null };`);

test("the page behind an open window is drawn blurred under a veil that blurs nothing itself, and the streaks go on from where they stood", async () => {
  await signedIn();
  for (const [opener, id] of [["#open-loadout-modal", "#loadout-modal-backdrop"], ["#open-settings-modal", "#settings-modal-backdrop"]]) {
    await ui.clickInView("#loadout-panel-title");
    const before = await look();
    assert.deepEqual(before.behind, ["none", "none", "none", "none", "none"], `before ${id}`);
    await ui.clickInView(opener);
    await waitFor(id, () => ui.exists(id));
    const open = await look();
    assert.deepEqual(open.behind, ["blur(8px)", "none", "blur(8px)", "blur(8px)", "blur(8px)"], id);
    assert.ok(open.veil === null || open.veil === "none", `${id}: the veil's own backdrop filter ${open.veil}`);
    await ui.clickInView(`${id} .modal-close`);
    await waitFor(`${id} closed`, async () => !(await ui.exists(id)));
    const after = await look();
    assert.deepEqual(after.behind, ["none", "none", "none", "none", "none"], `after ${id}`);
    assert.ok(typeof after.streak === "number" && after.streak >= before.streak, `after ${id}: the streak at ${after.streak} ms, before at ${before.streak} ms`);
  }
});

test("a stored choice with the disabled chicken or no contrail is repaired and stored back", async () => {
  await signedIn();
  await ui.signOut();
  const mage = catalogue.classes[2];
  const choice = { classId: mage.id, skinId: mage.skins[1].id, chickenId: 24630, mountId: 12616, contrailId: null, mapMarkerId: 24069 };
  await app.run("localStorage.setItem('varrel-launcher-loadout-repair', arguments[0]);", JSON.stringify(choice));
  await ui.signIn("repair");
  const repaired = { ...choice, chickenId: 23274, contrailId: 23383 };
  assert.deepEqual(await waitFor("the repaired loadout", async () => (await stored("repair"))?.chickenId === 23274 && stored("repair")), repaired);
  await waitFor("the panel", async () => (await panelRows())[0][1] === "Mage");
  assert.deepEqual(await panelRows(), [
    ["Class", "Mage"],
    ["Skin", mage.skins[1].name],
    ["Chicken", "Default"],
    ["Mount", "Default"],
    ["Contrail", "Default"],
    ["Marker", "Default"],
  ]);

  // A contrail of 0 is repaired too; keys other than the six (__proto__ among them) and values
  // that are no ids change nothing.
  await ui.signOut();
  const odd = `{"__proto__":{"classId":1},"isLoggedIn":false,"classId":2496,"skinId":"23254","contrailId":0,"mountId":1.5}`;
  await app.run("localStorage.setItem('varrel-launcher-loadout-odd', arguments[0]);", odd);
  await ui.signIn("odd");
  const expected = { ...repaired, classId: 2496 };
  assert.deepEqual(await waitFor("the odd loadout stored back", async () => (await stored("odd"))?.classId === 2496 && stored("odd")), expected);
  assert.equal(await ui.storage("varrel-launcher-loadout-odd"), JSON.stringify(expected));
  await waitFor("the panel", async () => (await panelRows())[0][1] === "Assassin");
  // The skin of the Mage is no Assassin skin: the panel shows the fallback.
  assert.deepEqual((await panelRows())[1], ["Skin", "Default"]);

  // A stored text that does not parse is replaced by the choice in memory.
  await ui.signOut();
  await app.run("localStorage.setItem('varrel-launcher-loadout-broken', '{not json');");
  await ui.signIn("broken");
  assert.deepEqual(await waitFor("the broken loadout replaced", async () => (await ui.storage("varrel-launcher-loadout-broken")) !== "{not json" && stored("broken")), expected);
});

test("the do-not-disturb button switches its look", async () => {
  await signedIn();
  await ui.clickInView("#dnd-toggle-button");
  await waitFor("DND On", async () => (await ui.text("#dnd-toggle-button")) === "DND On");
  assert.equal(await app.run("return document.getElementById('dnd-toggle-button').classList.contains('btn-red');"), true);
  await ui.picture("loadout-panel-dnd");
  await ui.clickInView("#dnd-toggle-button");
  await waitFor("DND Off", async () => (await ui.text("#dnd-toggle-button")) === "DND Off");
  assert.equal(await app.run("return document.getElementById('dnd-toggle-button').classList.contains('btn-outline');"), true);
});

test("a lost connection takes the open windows of the signed-in screen with it", async () => {
  await signedIn();
  await ui.clickInView("#open-loadout-modal");
  await waitFor("the loadout window", windowOpen);
  await ui.control("close", { user: await ui.text("#loadout-username") });
  await waitFor("the sign-in screen", () => app.run("return !document.getElementById('auth-container').classList.contains('hidden');"));
  assert.equal(await windowOpen(), false);
  assert.equal(await app.run("return document.getElementById('game-files-dialog').open;"), false);
});
