// The loadout panel and cosmetics. The panel's content comes with the loadout area; these are
// the call points the rest of the page uses.
import { placeholder } from "./placeholder";
import { state } from "./state";

export function renderLoadoutPanel(): void {
  placeholder("loadout-panel-content", "Your loadout appears here.");
}

export async function restoreLoadout(): Promise<void> {
  void state.selected;
}

export function bindLoadoutPanel(): void {}
