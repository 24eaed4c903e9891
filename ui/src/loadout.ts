// The loadout panel and cosmetics. The panel's content comes with the loadout area; these are
// the call points the rest of the page uses.
import { state } from "./state";

export function renderLoadoutPanel(): void {
  const box = document.getElementById("loadout-panel-content");
  if (!box || box.childElementCount) return;
  const p = document.createElement("p");
  p.className = "text-sm text-realm-text-dim";
  p.textContent = "Your loadout appears here.";
  box.append(p);
}

export async function restoreLoadout(): Promise<void> {
  void state.selected;
}

export function bindLoadoutPanel(): void {}
