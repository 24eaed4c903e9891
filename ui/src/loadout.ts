// The loadout panel and cosmetics. The panel's content comes with the loadout area; these are
// the call points the rest of the page uses, with the choice restored at sign-in.
import { placeholder } from "./placeholder";
import { loadoutKey, state, type Selected } from "./state";

export function renderLoadoutPanel(): void {
  placeholder("loadout-panel-content", "Your loadout appears here.");
}

const FIELDS = ["classId", "skinId", "chickenId", "mountId", "contrailId", "mapMarkerId"] as const;

/** Stores the six ids for the signed-in user. */
export function saveLoadout(): void {
  if (!state.username) return;
  const out: Record<string, unknown> = {};
  for (const f of FIELDS) out[f] = state.selected[f];
  localStorage.setItem(loadoutKey(state.username), JSON.stringify(out));
}

type Item = { id: number; skins?: Item[] };
const firstId = (list: unknown): number | null => (Array.isArray(list) && list.length ? ((list[0] as Item).id ?? null) : null);

/** Sets the choice from the user's stored one, or the catalogue's first entries, and stores it. */
export async function restoreLoadout(): Promise<void> {
  if (!state.username) return;
  const key = loadoutKey(state.username);
  const stored = localStorage.getItem(key);
  if (stored !== null) {
    try {
      const parsed = JSON.parse(stored) as Partial<Selected>;
      for (const f of FIELDS) if (parsed && f in parsed) state.selected[f] = parsed[f] ?? null;
      if (state.selected.chickenId === 24630) {
        console.warn(`Disabled chicken skin (ID: ${state.selected.chickenId}) was selected. Reverting to default.`);
        state.selected.chickenId = 23274;
      }
      if (!state.selected.contrailId) {
        console.log("No contrail selected, setting a default.");
        state.selected.contrailId = 23383;
      }
    } catch (e) {
      console.log("Failed to apply saved loadout", e);
      localStorage.removeItem(key);
    }
  } else {
    const c = state.customizationData;
    if (!c.classes.length) return;
    const first = c.classes[0] as Item;
    state.selected.classId = first.id ?? null;
    state.selected.skinId = firstId(first.skins);
    state.selected.chickenId = firstId(c.chickens);
    state.selected.mountId = firstId(c.mounts);
    state.selected.contrailId = firstId(c.contrails);
    state.selected.mapMarkerId = firstId(c.map_markers);
  }
  saveLoadout();
}

export function bindLoadoutPanel(): void {}
