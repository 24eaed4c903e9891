// The loadout's rules, free of the page: item types, name look-ups, the stored choice and its
// repairs, the class pictures' file names.
import type { CharacterClass, CosmeticItem, CustomizationData, ItemType, Selected } from "./state";

export type LoadoutField = keyof Selected;

/** The six ids of a loadout, in the order they are stored. */
export const LOADOUT_FIELDS: readonly LoadoutField[] = ["classId", "skinId", "chickenId", "mountId", "contrailId", "mapMarkerId"];

export interface ItemTab {
  type: ItemType;
  label: string;
  emoji: string;
  field: LoadoutField;
}

/** The loadout window's tabs, in order. */
export const ITEM_TABS: readonly ItemTab[] = [
  { type: "skin", label: "Skins", emoji: "👕", field: "skinId" },
  { type: "chicken", label: "Chickens", emoji: "🐔", field: "chickenId" },
  { type: "mount", label: "Mounts", emoji: "🐴", field: "mountId" },
  { type: "contrail", label: "Contrails", emoji: "☄️", field: "contrailId" },
  { type: "mapmarker", label: "Markers", emoji: "📍", field: "mapMarkerId" },
];

export function itemTab(type: string): ItemTab | undefined {
  return ITEM_TABS.find((t) => t.type === type);
}

/** The chicken that can no longer be played, and the one that stands in for it. */
export const DISABLED_CHICKEN = 24630;
export const DEFAULT_CHICKEN = 23274;
export const DEFAULT_CONTRAIL = 23383;

export function emptyLoadout(): Selected {
  return { classId: null, skinId: null, chickenId: null, mountId: null, contrailId: null, mapMarkerId: null };
}

export function findClass(catalogue: CustomizationData, classId: number | null): CharacterClass | undefined {
  return classId === null ? undefined : catalogue.classes.find((c) => c.id === classId);
}

/** The items a tab lists: the chosen class's skins, or one of the catalogue's lists. */
export function itemsOf(type: ItemType, catalogue: CustomizationData, classId: number | null): CosmeticItem[] {
  switch (type) {
    case "skin":
      return findClass(catalogue, classId)?.skins ?? [];
    case "chicken":
      return catalogue.chickens;
    case "mount":
      return catalogue.mounts;
    case "contrail":
      return catalogue.contrails;
    case "mapmarker":
      return catalogue.map_markers;
  }
}

function nameIn(list: CosmeticItem[], id: number | null): string | undefined {
  return id === null ? undefined : list.find((i) => i.id === id)?.name;
}

/** The names the panel and the summary show; an id the catalogue does not hold shows the fallback. */
export function loadoutNames(catalogue: CustomizationData, s: Selected) {
  const cls = findClass(catalogue, s.classId);
  return {
    class: cls?.name ?? "None",
    skin: nameIn(cls?.skins ?? [], s.skinId) ?? "Default",
    chicken: nameIn(catalogue.chickens, s.chickenId) ?? "Default",
    mount: nameIn(catalogue.mounts, s.mountId) ?? "Default",
    contrail: nameIn(catalogue.contrails, s.contrailId) ?? "Default",
    mapMarker: nameIn(catalogue.map_markers, s.mapMarkerId) ?? "Default",
  };
}

/** The catalogue's first class, its first skin and the first entry of every other list. */
export function defaultLoadout(catalogue: CustomizationData): Selected | null {
  const cls = catalogue.classes[0];
  if (!cls) return null;
  const first = (list: CosmeticItem[]) => list[0]?.id ?? null;
  return {
    classId: cls.id,
    skinId: first(cls.skins),
    chickenId: first(catalogue.chickens),
    mountId: first(catalogue.mounts),
    contrailId: first(catalogue.contrails),
    mapMarkerId: first(catalogue.map_markers),
  };
}

/** Whether a value can be a catalogue id: an integer that fits 32 signed bits. */
export function isId(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= -2147483648 && v <= 2147483647;
}

/** The text stored under the user's loadout key. */
export function storedLoadoutText(s: Selected): string {
  const out: Record<string, number | null> = {};
  for (const f of LOADOUT_FIELDS) out[f] = s[f];
  return JSON.stringify(out);
}

export interface Note {
  level: "log" | "warn" | "error";
  text: string;
  detail?: unknown;
}

export interface RestoreOutcome {
  selected: Selected;
  /** The stored text could not be used and is removed. */
  dropStored: boolean;
  /** The resulting choice is stored. */
  store: boolean;
  notes: Note[];
}

/**
 * The choice a sign-in starts with, from the stored text (null: nothing stored), the choice in
 * memory and the catalogue. Only the six known fields of a stored object count, each only when it
 * is an id or null; anything else of it changes nothing.
 */
export function restoreChoice(stored: string | null, current: Selected, catalogue: CustomizationData): RestoreOutcome {
  const selected = { ...current };
  const notes: Note[] = [];
  if (stored === null) {
    const defaults = defaultLoadout(catalogue);
    if (!defaults) return { selected, dropStored: false, store: false, notes };
    return { selected: defaults, dropStored: false, store: true, notes };
  }
  let value: unknown;
  try {
    value = JSON.parse(stored);
    if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error("the stored loadout is not an object");
  } catch (e) {
    notes.push({ level: "error", text: "Failed to apply saved loadout", detail: e });
    return { selected, dropStored: true, store: true, notes };
  }
  const record = value as Record<string, unknown>;
  for (const f of LOADOUT_FIELDS) {
    if (!Object.prototype.hasOwnProperty.call(record, f)) continue;
    const v = record[f];
    if (v === null || isId(v)) selected[f] = v;
  }
  if (selected.chickenId === DISABLED_CHICKEN) {
    notes.push({ level: "warn", text: `Disabled chicken skin (ID: ${DISABLED_CHICKEN}) was selected. Reverting to default.` });
    selected.chickenId = DEFAULT_CHICKEN;
  }
  if (selected.contrailId === null || selected.contrailId === 0) {
    notes.push({ level: "log", text: "No contrail selected, setting a default." });
    selected.contrailId = DEFAULT_CONTRAIL;
  }
  return { selected, dropStored: false, store: true, notes };
}

const CLASS_PICTURES = new Set(["warrior", "hunter", "mage", "assassin", "engineer"]);

/** The picture file of a class: its name in lower case for the five classes, else the warrior's. */
export function classImageFile(className: string): string {
  const n = className.toLowerCase();
  return `${CLASS_PICTURES.has(n) ? n : "warrior"}.png`;
}

