// The settings window's rules, free of the page: its views and controls, the labels' decimals,
// reading stored option texts, the game's names of keys and mouse buttons, the key-binding list,
// and the queue that keeps the settings writes in order.
import { readSettingsRecord } from "./decode";
import type { SettingsView } from "./state";

export interface SettingsTab {
  view: SettingsView;
  label: string;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { view: "graphics", label: "Graphics" },
  { view: "sensitivity", label: "Sensitivity" },
  { view: "audio", label: "Audio & Display" },
  { view: "keybinds", label: "Keybindings" },
];

export function settingsTab(view: string): SettingsTab | undefined {
  return SETTINGS_TABS.find((t) => t.view === view);
}

interface ControlBase {
  id: string;
  label: string;
  /** The game-settings key the control is bound to. */
  key: string;
  view: "sensitivity" | "audio";
}
export interface SliderControl extends ControlBase {
  kind: "slider";
  min: number;
  max: number;
  step: number;
  /** Decimals of the value label when the stored value is loaded. */
  decimals: number;
}
export interface CheckboxControl extends ControlBase {
  kind: "checkbox";
}
export interface ChoiceControl extends ControlBase {
  kind: "choice";
  options: readonly { value: string; label: string }[];
}
export type SettingControl = SliderControl | CheckboxControl | ChoiceControl;

const volume = (id: string, label: string, key: string): SliderControl => ({ id, label, key, view: "audio", kind: "slider", min: 0, max: 1, step: 0.01, decimals: 6 });

/** The form's controls, in order: the first five on Sensitivity, the last five on Audio & Display. */
export const SETTING_CONTROLS: readonly SettingControl[] = [
  { id: "setting-mouse-sensitivity", label: "Mouse Sensitivity", key: "mouseSensitivity", view: "sensitivity", kind: "slider", min: 1, max: 100, step: 1, decimals: 0 },
  { id: "setting-ads-sensitivity", label: "ADS Sensitivity", key: "fAdsSensitivity", view: "sensitivity", kind: "slider", min: -1, max: 1, step: 0.05, decimals: 2 },
  { id: "setting-scope-sensitivity", label: "Scope Sensitivity", key: "fScopeSensitivity", view: "sensitivity", kind: "slider", min: -1, max: 1, step: 0.05, decimals: 2 },
  { id: "setting-mouse-smoothing", label: "Enable Mouse Smoothing", key: "bEnableMouseSmoothing", view: "sensitivity", kind: "checkbox" },
  { id: "setting-aim-assist", label: "Enable Aim Assist (Controller)", key: "bEnableAimAssist", view: "sensitivity", kind: "checkbox" },
  volume("setting-master-volume", "Master Volume", "masterVolume"),
  volume("setting-sfx-volume", "SFX Volume", "sfxVolume"),
  volume("setting-music-volume", "Music Volume", "musicVolume"),
  volume("setting-voice-volume", "Voice Volume", "voiceVolume"),
  {
    id: "setting-aspect-ratio",
    label: "Aspect Ratio",
    key: "desiredAspectRatio",
    view: "audio",
    kind: "choice",
    options: [
      { value: "SETTINGAR_16x9", label: "16:9" },
      { value: "SETTINGAR_16x10", label: "16:10" },
    ],
  },
];

export function controlsOf(view: string): SettingControl[] {
  return SETTING_CONTROLS.filter((c) => c.view === view);
}

/** A slider's label: the value with the control's decimals once loaded, with 2 while it moves. */
export function sliderLabel(value: number, decimals = 2): string {
  return Number.isFinite(value) ? value.toFixed(decimals) : "";
}

/** A stored option text read as a decimal number, or null when it is none. */
export function storedNumber(text: unknown): number | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const n = Number(text.trim());
  return Number.isFinite(n) ? n : null;
}

/** A stored check-box text: ticked exactly when it reads "true" in any letter case. */
export function isTicked(text: unknown): boolean {
  return typeof text === "string" && text.toLowerCase() === "true";
}

export type GameSettingsRecord = Record<string, unknown>;

/** A copy of the record with each taken control value under its key; the rest stays as stored. */
export function recordWith(record: unknown, values: readonly (readonly [string, string])[]): GameSettingsRecord {
  const next = { ...readSettingsRecord(record) } as GameSettingsRecord;
  for (const [key, value] of values) next[key] = value;
  return next;
}

// ---- key capture ----

const DIGITS = ["Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"];
const ARROWS: Record<string, string> = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };
const SIDED: Record<string, string> = { Control: "Control", Alt: "Alt", Shift: "Shift" };
/** The location of a key on the left side of the keyboard (KeyboardEvent.DOM_KEY_LOCATION_LEFT). */
const LEFT = 1;

/** The game's name of a pressed key. */
export function keyName(e: { key: string; location?: number }): string {
  const { key } = e;
  if (key === " " || key === "Spacebar") return "SpaceBar";
  if (key in SIDED) return `${e.location === LEFT ? "Left" : "Right"}${SIDED[key]}`;
  if (key in ARROWS) return ARROWS[key];
  if (/^[0-9]$/.test(key)) return DIGITS[Number(key)];
  return key.toUpperCase();
}

const MOUSE_BUTTONS = ["LeftMouseButton", "MiddleMouseButton", "RightMouseButton", "Mouse4", "Mouse5"];

/** The game's name of a mouse button, or null for a button the game has no name for. */
export function mouseButtonName(button: number): string | null {
  return Number.isInteger(button) && button >= 0 && button < MOUSE_BUTTONS.length ? MOUSE_BUTTONS[button] : null;
}

// ---- the key-binding list ----

export interface KeyBinding {
  command: string;
  key: string;
  display_name: string;
  category: string;
}

export interface BindingBlock {
  category: string;
  bindings: KeyBinding[];
}

function isBinding(b: unknown): b is KeyBinding {
  if (!b || typeof b !== "object") return false;
  const r = b as Record<string, unknown>;
  return typeof r.command === "string" && typeof r.key === "string" && typeof r.display_name === "string";
}

/** The blocks of the list, in the order the native side gives its categories. */
export function bindingBlocks(info: unknown): BindingBlock[] {
  if (!Array.isArray(info)) return [];
  return info.flatMap((entry): BindingBlock[] => {
    if (!Array.isArray(entry) || typeof entry[0] !== "string" || !Array.isArray(entry[1])) return [];
    return [{ category: entry[0], bindings: entry[1].filter(isBinding) }];
  });
}

/** The key a field shows: the stored map's key for its command, or the binding's default. */
export function shownKey(map: unknown, binding: KeyBinding): string {
  const stored = map && typeof map === "object" ? (map as Record<string, unknown>)[binding.command] : undefined;
  return typeof stored === "string" && stored !== "" ? stored : binding.key;
}

// ---- ordered writes ----

/**
 * Runs asynchronous tasks one after the other, in the order they were queued. The settings are
 * read, changed and written back by separate native calls on a multi-threaded runtime; without
 * this an earlier write could land after a later one.
 */
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private waiting: { key: string; task: () => Promise<void>; done?: Promise<void> } | null = null;

  /** Runs `task` once every task queued before it has ended. */
  run<T>(task: () => Promise<T>): Promise<T> {
    this.waiting = null;
    const done = this.tail.then(task);
    this.tail = done.catch(() => {});
    return done;
  }

  /**
   * Like `run`, but when the last queued task has the same key and has not started yet, this task
   * takes its place (both callers see this one's outcome): only the newest of a burst runs.
   */
  runLatest(key: string, task: () => Promise<void>): Promise<void> {
    const w = this.waiting;
    if (w && w.key === key && w.done) {
      w.task = task;
      return w.done;
    }
    const entry: { key: string; task: () => Promise<void>; done?: Promise<void> } = { key, task };
    entry.done = this.tail.then(() => {
      if (this.waiting === entry) this.waiting = null;
      return entry.task();
    });
    this.tail = entry.done.catch(() => {});
    this.waiting = entry;
    return entry.done;
  }
}
