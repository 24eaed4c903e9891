// The loadout's sequences: the choice restored at sign-in and stored at every change, and the
// pictures of the loadout window: the item pictures asked for a few at a time (the cards in view
// first), the class pictures read once, when the catalogue comes in. The item pictures are the
// window's: asked through its owner, so one answered after the window closed is dropped.
import { dispatch, getState, type State } from "../store";
import type { Action } from "../actions";
import type { WindowOwner } from "../session";
import { loadoutKey, type ItemType } from "../rules/state";
import { classImageFile, itemsOf, restoreChoice, storedLoadoutText } from "../rules/loadout";

/** How many picture calls run at once. */
const PICTURE_CALLS = 8;
const PICTURE = /^data:image\/png;base64,[A-Za-z0-9+/]*={0,2}$/;

/** Stores the six ids for the signed-in user; without one nothing is stored. */
function saveLoadout(s: State): void {
  if (!s.isLoggedIn || !s.username) return;
  try {
    localStorage.setItem(loadoutKey(s.username), storedLoadoutText(s.selected));
  } catch (e) {
    console.error("Failed to store the loadout:", e);
  }
}

/** Sets the choice from the user's stored loadout, or the catalogue's defaults, and stores it. */
export function restoreLoadout(): void {
  const s = getState();
  if (!s.username) return;
  const key = loadoutKey(s.username);
  const outcome = restoreChoice(localStorage.getItem(key), s.selected, s.customizationData);
  for (const n of outcome.notes) {
    if (n.detail === undefined) console[n.level](n.text);
    else console[n.level](n.text, n.detail);
  }
  if (outcome.dropStored) localStorage.removeItem(key);
  if (!outcome.store) return;
  dispatch({ type: "loadout/restored", selected: outcome.selected });
  saveLoadout(getState());
}

// ---- item pictures ----

/** A new drawing of the grid: every picture of it not cached yet is asked for again. */
function drawGrid(owner: WindowOwner, s: State): void {
  owner.dispatch({ type: "pictures/drawing" });
  const type = s.ui.armoryView;
  const cache = s.assetCache.get(type);
  const ids = itemsOf(type, s.customizationData, s.selected.classId)
    .map((i) => i.id)
    .filter((id) => cache?.get(id) === undefined);
  owner.dispatch({ type: "pictures/wanted", wanted: { type, ids } });
  pumpSoon(owner);
}

/** The pump, once the action that asked for it and all it dispatched have run, so it reads the state they leave. */
function pumpSoon(owner: WindowOwner): void {
  queueMicrotask(() => {
    if (owner.active()) pump(owner);
  });
}

/** The next picture to ask for: the first in view, else the first in list order. */
function nextWanted(s: State): number | undefined {
  const { wanted, visible, asking } = s.pictureCalls;
  if (!wanted) return undefined;
  const free = (id: number) => !asking.includes(`${wanted.type}:${id}`);
  return wanted.ids.find((id) => visible.includes(id) && free(id)) ?? wanted.ids.find(free);
}

function pump(owner: WindowOwner): void {
  while (owner.active()) {
    const s = getState();
    const wanted = s.pictureCalls.wanted;
    if (!wanted || s.pictureCalls.asking.length >= PICTURE_CALLS) return;
    const id = nextWanted(s);
    if (id === undefined) return;
    owner.dispatch({ type: "pictures/asking", itemType: wanted.type, id });
    void askPicture(owner, wanted.type, id);
  }
}

async function askPicture(owner: WindowOwner, type: ItemType, id: number): Promise<void> {
  let picture: unknown = "";
  try {
    picture = await owner.call<unknown>("get_asset_base64", { assetType: type, assetId: id });
  } catch (e) {
    console.error(`Failed to load the picture of ${type} ${id}:`, e);
  }
  owner.dispatch({ type: "pictures/answered", itemType: type, id });
  if (typeof picture === "string" && picture !== "" && PICTURE.test(picture)) owner.dispatch({ type: "pictures/arrived", itemType: type, id, picture });
  // Without a picture the card shows no spinner until the grid is drawn again.
  else if (getState().ui.armoryView === type) owner.dispatch({ type: "pictures/missing", itemType: type, id });
  pump(owner);
}

// ---- class pictures ----

// Read once for the page from its own origin. A picture that cannot be had gives the empty text,
// and the card shows the generic icon.
async function classImageUrl(className: string): Promise<string> {
  const file = classImageFile(className);
  try {
    const res = await fetch(`/assets/classes/${file}`);
    if (!res.ok) throw new Error(`status ${res.status}`);
    return URL.createObjectURL(new Blob([await res.arrayBuffer()], { type: "image/png" }));
  } catch (e) {
    console.error(`Failed to load class image for ${className}:`, e);
    return "";
  }
}

async function loadClassPictures(s: State): Promise<void> {
  if (s.classPicturesReady || s.classPicturesAsked) return;
  dispatch({ type: "classPictures/asked" });
  const classes = s.customizationData.classes;
  const pictures = await Promise.all(classes.map((c) => classImageUrl(c.name)));
  const out: Record<string, string> = {};
  classes.forEach((c, i) => (out[c.name] = pictures[i]));
  dispatch({ type: "classPictures/loaded", pictures: out });
}

/** The loadout's effects of one action: the choice stored at every change, the pictures of the
 *  window, asked through the owner of its showing (`fresh` when it just opened). */
export function followLoadout(owner: WindowOwner | null, fresh: boolean, a: Action, was: State, s: State): void {
  if (s.selected !== was.selected && s.isLoggedIn && was.isLoggedIn && s.username === was.username) saveLoadout(s);
  switch (a.type) {
    // The class pictures are read as soon as the catalogue is in, so the window's first drawing
    // already has its class cards and skins, not a "Loading..." drawn before them.
    case "lists/loaded":
      if (s.isLoggedIn && s.customizationData.classes.length) void loadClassPictures(s);
      return;
  }
  if (!owner || owner.key !== "loadout") {
    if (was.window === "loadout" && s.window !== "loadout") dispatch({ type: "pictures/wanted", wanted: null });
    return;
  }
  if (fresh) {
    void loadClassPictures(s);
    drawGrid(owner, s);
    return;
  }
  switch (a.type) {
    case "armory/tab":
    case "loadout/chooseClass":
    case "loadout/chooseItem":
      drawGrid(owner, s);
      return;
    case "loadout/visible":
      owner.dispatch({ type: "pictures/inView", ids: a.ids });
      pumpSoon(owner);
      return;
  }
}
