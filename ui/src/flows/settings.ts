// The settings window's sequences: loading and saving the options, the graphics presets, and the
// key bindings with their capture and reset. Every change is saved at once. Each view of the
// window, as long as it shows, has its owner: what it asked answers through it, so an answer that
// comes after the window closed or another view showed acts on nothing. The writes themselves
// always run to their end.
import { invoke } from "../bridge";
import { getState, type State } from "../store";
import type { Page, WindowOwner } from "../session";
import {
  bindingBlocks,
  controlsOf,
  isTicked,
  recordWith,
  settingsTab,
  shownKey,
  sliderLabel,
  storedNumber,
  type GameSettingsRecord,
} from "../rules/settings";
import type { StatusLine } from "../rules/state";
import { listOf, readPreset, readSettingsRecord, textOf } from "../rules/decode";
import { askQuestion, errorText } from "./dialogs";

/** What a settings sequence runs with: the owner of the view shown and the page, whose one
 *  writer (`page.writes`) orders every read-modify-write of the stored settings (form, key
 *  bindings, preset), so a later change is never overwritten by an earlier one that answered late. */
export interface SettingsScope {
  readonly page: Page;
  readonly owner: WindowOwner;
}

/** The owner's key of the settings window showing `view`. */
export const settingsKey = (view: string) => `settings:${view}`;

/** Shows a text in a view's status line; with `clearAfter` it is emptied that many ms later (while the view shows). */
function setStatus({ owner }: SettingsScope, id: string, text: string, tone: StatusLine["tone"] = "", clearAfter = 0): void {
  const timer = `settings-status:${id}`;
  owner.stop(timer);
  owner.dispatch({ type: "settings/line", id, line: { text, tone } });
  if (clearAfter > 0) owner.once(timer, clearAfter, () => owner.dispatch({ type: "settings/line", id, line: { text: "", tone: "" } }));
}

/** Starts loading what the view of a new owner shows. */
function loadView(scope: SettingsScope, view: string): void {
  if (view === "graphics") void loadPresetCards(scope);
  else if (view === "keybinds") void loadKeybindingList(scope);
  else void loadSettingsForm(scope, view);
}

export function chooseTab(scope: SettingsScope, view: string): void {
  const tab = settingsTab(view);
  if (tab) scope.owner.dispatch({ type: "settings/view", view: tab.view });
}

// ---- the options form ----

async function loadSettingsForm(scope: SettingsScope, view: string): Promise<void> {
  const { owner } = scope;
  setStatus(scope, "game-settings-status", "Loading settings...");
  owner.dispatch({ type: "settings/set", patch: { form: { ...getState().settings.form, loading: true } } });
  try {
    const record = readSettingsRecord(await owner.answer(scope.page.writes.run(() => invoke<unknown>("get_game_settings"))));
    for (const c of controlsOf(view)) {
      const text = record[c.key];
      if (typeof text !== "string") continue;
      if (c.kind === "slider") {
        const n = storedNumber(text);
        if (n === null) continue;
        owner.dispatch({ type: "settings/value", id: c.id, value: String(n), label: sliderLabel(n, c.decimals) });
      } else if (c.kind === "checkbox") {
        owner.dispatch({ type: "settings/value", id: c.id, value: isTicked(text) });
      } else {
        owner.dispatch({ type: "settings/value", id: c.id, value: text });
      }
    }
    setStatus(scope, "game-settings-status", "");
  } catch (e) {
    setStatus(scope, "game-settings-status", `Error: ${errorText(e)}`, "error");
  }
  owner.dispatch({ type: "settings/set", patch: { form: { ...getState().settings.form, loading: false } } });
}

/**
 * Saves the open view's controls as they stood at the edit. Saves run one after the other; of a
 * burst of saves from one view (a slider drag) only the newest still waiting runs, so the stored
 * value is always the last one shown.
 */
export async function saveSettingsForm(scope: SettingsScope, values: [string, string][]): Promise<void> {
  const view = getState().ui.settingsView;
  try {
    await scope.owner.answer(
      scope.page.writes.runLatest(`form:${view}`, async () => {
        const record = await invoke<GameSettingsRecord>("get_game_settings");
        await invoke("save_game_settings", { settings: recordWith(record, values) });
      }),
    );
    setStatus(scope, "game-settings-status", "Settings saved!", "ok", 2000);
  } catch (e) {
    setStatus(scope, "game-settings-status", `Error: ${errorText(e)}`, "error");
  }
}

// ---- graphics presets ----

async function loadPresetCards(scope: SettingsScope): Promise<void> {
  let presets: unknown;
  let chosen: unknown;
  try {
    [presets, chosen] = await scope.owner.answer(Promise.all([invoke<unknown>("get_system_presets"), invoke<unknown>("get_selected_system_preset")]));
  } catch (e) {
    console.error("Failed to load system presets:", e);
    return;
  }
  scope.owner.dispatch({ type: "settings/set", patch: { presets: listOf(presets, readPreset).value, selectedPreset: textOf(chosen) } });
}

export async function choosePreset(scope: SettingsScope, folderName: string): Promise<void> {
  try {
    await scope.owner.answer(scope.page.writes.run(() => invoke("save_selected_system_preset", { preset: folderName })));
    await loadPresetCards(scope);
    setStatus(scope, "graphics-settings-status", "Graphics preset saved! Will apply on next launch.", "ok", 3000);
  } catch (e) {
    console.error("Failed to save preset:", e);
  }
}

// ---- key bindings ----

async function loadKeybindingList(scope: SettingsScope): Promise<void> {
  try {
    const [map, info] = await scope.owner.answer(Promise.all([scope.page.writes.run(() => invoke<unknown>("get_keybindings")), invoke<unknown>("get_keybinding_info")]));
    const blocks = bindingBlocks(info);
    const shown: Record<string, string> = {};
    for (const b of blocks) for (const kb of b.bindings) shown[kb.command] = shownKey(map, kb);
    scope.owner.dispatch({ type: "settings/set", patch: { blocks, shown, captured: {} } });
  } catch (e) {
    console.error("Failed to load keybindings:", e);
    scope.owner.dispatch({ type: "settings/set", patch: { blocks: [] } });
  }
}

/** Waits for the next key or mouse button (the view hands it on as "settings/captured"). */
export function startKeyCapture(scope: SettingsScope, command: string): void {
  const s = getState().settings;
  if (s.capturing !== null || !s.blocks.some((b) => b.bindings.some((kb) => kb.command === command))) return;
  scope.owner.dispatch({ type: "settings/set", patch: { capturing: command } });
}

/** The capture's key or button: the field keeps it as its new value and the list is saved. */
export function endKeyCapture(scope: SettingsScope, name: string): void {
  const s = getState().settings;
  const command = s.capturing;
  if (command === null || scope.owner.key !== settingsKey("keybinds")) return;
  const captured = { ...s.captured, [command]: name };
  scope.owner.dispatch({ type: "settings/set", patch: { capturing: null, captured } });
  void saveKeybindingList(scope, captured);
}

/** Saves every field of the list: its captured key, or the key it shows. */
async function saveKeybindingList(scope: SettingsScope, captured: Record<string, string>): Promise<void> {
  setStatus(scope, "keybinds-status", "Saving...");
  const s = getState().settings;
  const map: Record<string, string> = {};
  for (const b of s.blocks) for (const kb of b.bindings) map[kb.command] = captured[kb.command] ?? s.shown[kb.command] ?? kb.key;
  const sent = { ...captured };
  try {
    await scope.owner.answer(
      scope.page.writes.run(async () => {
        const record = readSettingsRecord(await invoke<unknown>("get_game_settings"));
        await invoke("save_game_settings", { settings: { ...record, keybindings: map } });
      }),
    );
    // Saved keys become the shown ones; a key captured again meanwhile stays pending.
    const now = getState().settings;
    const shown = { ...now.shown };
    const captured = { ...now.captured };
    for (const [command, key] of Object.entries(sent)) {
      shown[command] = key;
      if (captured[command] === key) delete captured[command];
    }
    scope.owner.dispatch({ type: "settings/set", patch: { shown, captured } });
    setStatus(scope, "keybinds-status", "Keybindings saved!", "ok", 2000);
  } catch (e) {
    setStatus(scope, "keybinds-status", `Error: ${errorText(e)}`, "error", 2000);
  }
}

export async function confirmResetKeybindings(scope: SettingsScope): Promise<void> {
  if (!(await scope.owner.answer(askQuestion("Reset all keybindings to defaults?")))) return;
  try {
    const defaults = await scope.owner.answer(scope.page.writes.run(() => invoke<Record<string, unknown>>("reset_keybindings")));
    const now = getState().settings;
    const shown = { ...now.shown };
    const captured = { ...now.captured };
    for (const [command, key] of Object.entries(defaults ?? {})) {
      if (typeof key !== "string" || !(command in shown)) continue;
      shown[command] = key;
      delete captured[command];
    }
    scope.owner.dispatch({ type: "settings/set", patch: { shown, captured } });
    setStatus(scope, "keybinds-status", "Keybindings reset to defaults!", "ok", 3000);
  } catch (e) {
    console.error("Failed to reset keybindings:", e);
  }
}

/** The settings window's effects: the owner of a view that shows anew loads what it shows. */
export function followSettings(scope: SettingsScope, fresh: boolean, after: State): void {
  if (fresh && after.window === "settings" && scope.owner.key === settingsKey(after.ui.settingsView)) loadView(scope, after.ui.settingsView);
}
