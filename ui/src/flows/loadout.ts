// The loadout's sequences: the choice restored at sign-in and stored at every change, and the
// pictures of the loadout window: the item pictures asked for a few at a time (the cards in view
// first), the class pictures read once.
import { invoke } from "../bridge";
import { dispatch, getState, onAction, subscribe, type State } from "../store";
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

// The grid as drawn now: its type and the ids still to ask for, in list order; the ids in view.
let wanted: { type: ItemType; ids: number[] } | null = null;
let visible = new Set<number>();
const asking = new Set<string>();

/** A new drawing of the grid: every picture of it not cached yet is asked for again. */
function drawGrid(s: State): void {
  dispatch({ type: "pictures/drawing" });
  if (s.window !== "loadout") {
    wanted = null;
    return;
  }
  const type = s.ui.armoryView;
  const cache = s.assetCache.get(type);
  const ids = itemsOf(type, s.customizationData, s.selected.classId)
    .map((i) => i.id)
    .filter((id) => cache?.get(id) === undefined);
  wanted = { type, ids };
  pump();
}

function nextWanted(): number | undefined {
  if (!wanted) return undefined;
  const free = (id: number) => !asking.has(`${wanted!.type}:${id}`);
  let i = wanted.ids.findIndex((id) => visible.has(id) && free(id));
  if (i < 0) i = wanted.ids.findIndex(free);
  if (i < 0) return undefined;
  return wanted.ids.splice(i, 1)[0];
}

function pump(): void {
  while (wanted && asking.size < PICTURE_CALLS) {
    const id = nextWanted();
    if (id === undefined) return;
    void askPicture(wanted.type, id);
  }
}

async function askPicture(type: ItemType, id: number): Promise<void> {
  const key = `${type}:${id}`;
  asking.add(key);
  let picture: unknown = "";
  try {
    picture = await invoke<string>("get_asset_base64", { assetType: type, assetId: id });
  } catch (e) {
    console.error(`Failed to load the picture of ${type} ${id}:`, e);
  } finally {
    asking.delete(key);
  }
  if (typeof picture === "string" && picture !== "" && PICTURE.test(picture)) dispatch({ type: "pictures/arrived", itemType: type, id, picture });
  else {
    // Without a picture the card shows no spinner until the grid is drawn again.
    const s = getState();
    if (s.window === "loadout" && s.ui.armoryView === type) dispatch({ type: "pictures/missing", itemType: type, id });
  }
  pump();
}

// ---- class pictures ----

// Read once from the page's own origin. A picture that cannot be had gives the empty text, and
// the card shows the generic icon.
const classPictures = new Map<string, Promise<string>>();

function classImageUrl(className: string): Promise<string> {
  const file = classImageFile(className);
  let picture = classPictures.get(file);
  if (!picture) {
    picture = (async () => {
      const res = await fetch(`/assets/classes/${file}`);
      if (!res.ok) throw new Error(`status ${res.status}`);
      return URL.createObjectURL(new Blob([await res.arrayBuffer()], { type: "image/png" }));
    })().catch((e) => {
      console.error(`Failed to load class image for ${className}:`, e);
      return "";
    });
    classPictures.set(file, picture);
  }
  return picture;
}

async function loadClassPictures(s: State): Promise<void> {
  if (s.classPicturesReady) return;
  const classes = s.customizationData.classes;
  const pictures = await Promise.all(classes.map((c) => classImageUrl(c.name)));
  const out: Record<string, string> = {};
  classes.forEach((c, i) => (out[c.name] = pictures[i]));
  dispatch({ type: "classPictures/loaded", pictures: out });
}

export function bindLoadout(): void {
  let before = getState();
  subscribe((s) => {
    const was = before;
    before = s;
    if (s.selected !== was.selected && s.isLoggedIn && was.isLoggedIn && s.username === was.username) saveLoadout(s);
  });
  onAction((a, s) => {
    switch (a.type) {
      case "window/open":
        visible = new Set();
        if (s.window === "loadout") {
          void loadClassPictures(s);
          drawGrid(s);
        }
        return;
      case "armory/tab":
      case "loadout/chooseClass":
      case "loadout/chooseItem":
        drawGrid(s);
        return;
      case "window/close":
        if (s.window !== "loadout") wanted = null;
        return;
      case "loadout/visible":
        visible = new Set(a.ids);
        pump();
        return;
    }
  });
}
