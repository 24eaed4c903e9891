// The settings window: the graphics preset, the mouse and aiming options, the audio and display
// options and the key bindings. Every change is saved at once through the settings commands.
import { ChevronDown, Edit2, Keyboard, Monitor, MousePointer2, RefreshCw, Volume2, type IconNode } from "lucide";
import { invoke } from "./bridge";
import { askQuestion, errorText } from "./helpers";
import { html, icon, nothing, renderInto, type TemplateResult } from "./view";
import { clearSessionTimer, sessionTimeout, state, type SettingsView } from "./state";
import { closeModal, openModal } from "./modal";
import {
  bindingBlocks,
  controlsOf,
  isTicked,
  keyName,
  mouseButtonName,
  recordWith,
  SerialQueue,
  settingsTab,
  SETTINGS_TABS,
  shownKey,
  sliderLabel,
  storedNumber,
  type BindingBlock,
  type GameSettingsRecord,
  type SettingControl,
} from "./settings-rules";

const MODAL_ID = "settings-modal-backdrop";

// Every read-modify-write of the stored settings (form, key bindings, preset) goes through here,
// so a later change is never overwritten by an earlier one that answered late.
const settingsWrites = new SerialQueue();

// ---------------------------------------------------------------------------------------------
// Status lines

type Tone = "" | "ok" | "error";
const statusTimers = new Map<string, ReturnType<typeof setTimeout>>();

/** Shows a text in a view's status line; with `clearAfter` it is emptied that many ms later. */
function setStatus(id: string, text: string, tone: Tone = "", clearAfter = 0): void {
  clearSessionTimer(statusTimers.get(id));
  statusTimers.delete(id);
  const el = document.getElementById(id);
  if (!el) return;
  el.textContent = text;
  el.classList.toggle("text-realm-green", tone === "ok");
  el.classList.toggle("text-realm-red", tone === "error");
  if (clearAfter > 0) {
    const timer = sessionTimeout(() => {
      statusTimers.delete(id);
      if (el.isConnected) setStatus(id, "");
    }, clearAfter);
    statusTimers.set(id, timer);
  }
}

// ---------------------------------------------------------------------------------------------
// The window

const TAB_ICONS: Record<SettingsView, IconNode> = { graphics: Monitor, sensitivity: MousePointer2, audio: Volume2, keybinds: Keyboard };

export function openSettingsModal(): void {
  closeSettingsModal();
  openModal({
    id: MODAL_ID,
    title: "Game Settings",
    body: html`<div class="flex min-h-0 flex-1">
      <nav id="settings-tabs" class="flex w-56 shrink-0 flex-col gap-1.5 border-r border-white/10 p-4" role="tablist"></nav>
      <div id="settings-modal-content" class="min-h-0 flex-1 overflow-y-auto px-8 py-6"></div>
    </div>`,
    onClick: onWindowClick,
  });
  state.ui.settingsView = "graphics";
  renderSettingsTabs();
  renderSettingsView();
}

export function closeSettingsModal(): void {
  closeModal(MODAL_ID);
}

function onWindowClick(e: MouseEvent): void {
  const target = e.target as Element | null;
  if (!target) return;
  const tab = settingsTab(target.closest<HTMLElement>("[data-settings-tab]")?.dataset.settingsTab ?? "");
  if (tab) {
    state.ui.settingsView = tab.view;
    renderSettingsTabs();
    renderSettingsView();
    return;
  }
  const preset = target.closest<HTMLElement>(".preset-card");
  if (preset) {
    void choosePreset(preset.dataset.preset ?? "");
    return;
  }
  const edit = target.closest<HTMLElement>(".keybind-edit");
  if (edit) {
    startKeyCapture(edit.dataset.command ?? "");
    return;
  }
  if (target.closest("#reset-keybinds-btn")) void confirmResetKeybindings();
}

function renderSettingsTabs(): void {
  const active = state.ui.settingsView;
  renderInto(
    "settings-tabs",
    SETTINGS_TABS.map(
      (t) => html`<button
        type="button"
        role="tab"
        class="settings-tab flex items-center gap-3 rounded-lg border px-4 py-2.5 text-left text-sm font-semibold transition ${t.view === active
          ? "active border-realm-gold/70 bg-realm-gold/15 text-realm-gold"
          : "border-transparent text-realm-text-dim hover:bg-white/5 hover:text-realm-text"}"
        aria-selected=${t.view === active ? "true" : "false"}
        data-settings-tab=${t.view}
      >
        ${icon(TAB_ICONS[t.view], "h-4 w-4 shrink-0")}<span>${t.label}</span>
      </button>`,
    ),
  );
}

/** A view's heading with its status line (and any buttons) on the right. */
function viewHeader(title: string, statusId: string, extra: unknown = nothing): TemplateResult {
  return html`<div class="flex min-h-9 items-center justify-between gap-4">
    <h3 class="shrink-0 text-xl font-bold text-realm-text">${title}</h3>
    <div class="flex min-w-0 items-center gap-4">
      <p id=${statusId} class="min-w-0 text-right text-sm font-medium" role="status"></p>
      ${extra}
    </div>
  </div>`;
}

function formView(title: string, controls: SettingControl[]): TemplateResult {
  return html`<div class="flex max-w-3xl flex-col gap-4">
    ${viewHeader(title, "game-settings-status")}
    <form id="game-settings-form" class="flex flex-col gap-3 transition-opacity" @submit=${(e: Event) => e.preventDefault()} @input=${onFormEdit} @change=${onFormEdit}>
      ${controls.map(controlTemplate)}
    </form>
  </div>`;
}

function controlTemplate(c: SettingControl): TemplateResult {
  const row = "rounded-xl border border-realm-purple-light/50 bg-realm-purple-darker/40 px-4 py-2.5";
  switch (c.kind) {
    case "slider":
      return html`<div class=${row}>
        <div class="mb-2 flex items-center justify-between gap-3">
          <label for=${c.id} class="text-sm font-semibold text-realm-text">${c.label}</label>
          <span id="${c.id}-value" class="font-mono text-sm text-realm-gold"></span>
        </div>
        <input type="range" id=${c.id} min=${c.min} max=${c.max} step=${c.step} class="w-full accent-realm-gold" />
      </div>`;
    case "checkbox":
      return html`<label class="${row} flex cursor-pointer items-center justify-between gap-3">
        <span class="text-sm font-semibold text-realm-text">${c.label}</span>
        <input type="checkbox" id=${c.id} class="h-5 w-5 accent-realm-gold" />
      </label>`;
    case "choice":
      return html`<div class="${row} flex items-center justify-between gap-3">
        <label for=${c.id} class="text-sm font-semibold text-realm-text">${c.label}</label>
        <div class="relative w-40">
          <select
            id=${c.id}
            class="w-full cursor-pointer appearance-none rounded-lg border border-realm-purple-light bg-realm-purple-darker px-3 py-1.5 pr-9 font-mono text-sm text-realm-gold outline-none focus:border-realm-gold"
          >
            ${c.options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
          </select>
          ${icon(ChevronDown, "pointer-events-none absolute right-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-realm-gold")}
        </div>
      </div>`;
  }
}

function viewTemplate(view: SettingsView): TemplateResult {
  switch (view) {
    case "graphics":
      return html`<div class="flex max-w-3xl flex-col gap-4">
        ${viewHeader("Graphics Presets", "graphics-settings-status")}
        <div id="system-preset-selector" class="grid grid-cols-2 gap-3"></div>
        <p class="text-sm text-realm-text-dim">Graphics presets affect visual quality and performance. Changes apply on next game launch.</p>
      </div>`;
    case "sensitivity":
      return formView("Mouse & Aiming Settings", controlsOf("sensitivity"));
    case "audio":
      return formView("Audio & Display", controlsOf("audio"));
    case "keybinds":
      return html`<div class="flex max-w-3xl flex-col gap-4">
        ${viewHeader(
          "Keybindings",
          "keybinds-status",
          html`<button id="reset-keybinds-btn" type="button" class="btn btn-outline btn-sm shrink-0">${icon(RefreshCw)}<span>Reset to Defaults</span></button>`,
        )}
        <div id="keybindings-list" class="flex flex-col gap-5"></div>
      </div>`;
  }
}

/** Draws the current view and starts loading what it shows. */
export function renderSettingsView(): void {
  const view = state.ui.settingsView;
  // Every drawing starts from fresh controls and status lines.
  renderInto("settings-modal-content", nothing);
  renderInto("settings-modal-content", viewTemplate(view));
  if (view === "graphics") void loadPresetCards();
  else if (view === "keybinds") void loadKeybindingList();
  else {
    drawnLabels();
    void loadSettingsForm();
  }
}

// ---------------------------------------------------------------------------------------------
// The options form

function control<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// The labels of freshly drawn sliders show the sliders' own starting values.
function drawnLabels(): void {
  for (const c of controlsOf(state.ui.settingsView)) {
    if (c.kind !== "slider") continue;
    const input = control<HTMLInputElement>(c.id);
    const label = control(`${c.id}-value`);
    if (input && label) label.textContent = sliderLabel(Number(input.value), c.decimals);
  }
}

export async function loadSettingsForm(): Promise<void> {
  const status = control("game-settings-status");
  const form = control<HTMLFormElement>("game-settings-form");
  if (!status || !form) return;
  const view = state.ui.settingsView;
  setStatus("game-settings-status", "Loading settings...");
  form.classList.add("opacity-50", "pointer-events-none");
  try {
    const record = (await settingsWrites.run(() => invoke<GameSettingsRecord>("get_game_settings"))) ?? {};
    if (!form.isConnected) return;
    for (const c of controlsOf(view)) {
      const el = control<HTMLInputElement & HTMLSelectElement>(c.id);
      const text = record[c.key];
      if (!el || typeof text !== "string") continue;
      if (c.kind === "slider") {
        const n = storedNumber(text);
        if (n === null) continue;
        el.value = String(n);
        const label = control(`${c.id}-value`);
        if (label) label.textContent = sliderLabel(Number(el.value), c.decimals);
      } else if (c.kind === "checkbox") {
        el.checked = isTicked(text);
      } else {
        el.value = text;
      }
    }
    setStatus("game-settings-status", "");
  } catch (e) {
    if (form.isConnected) setStatus("game-settings-status", `Error: ${errorText(e)}`, "error");
  } finally {
    form.classList.remove("opacity-50", "pointer-events-none");
  }
}

function onFormEdit(): void {
  void saveSettingsForm();
}

/** The open view's control values as they stand now, in table order. */
function takeValues(view: SettingsView): [string, string][] {
  const values: [string, string][] = [];
  for (const c of controlsOf(view)) {
    const el = control<HTMLInputElement & HTMLSelectElement>(c.id);
    if (!el) continue;
    values.push([c.key, c.kind === "checkbox" ? (el.checked ? "true" : "false") : el.value]);
  }
  return values;
}

/**
 * Saves the open view's controls. Saves run one after the other; of a burst of saves from one
 * view (a slider drag) only the newest still waiting runs, so the stored value is always the
 * last one shown.
 */
export async function saveSettingsForm(): Promise<void> {
  if (!control("game-settings-form")) return;
  const view = state.ui.settingsView;
  const values = takeValues(view);
  try {
    await settingsWrites.runLatest(`form:${view}`, async () => {
      const record = await invoke<GameSettingsRecord>("get_game_settings");
      await invoke("save_game_settings", { settings: recordWith(record, values) });
    });
    setStatus("game-settings-status", "Settings saved!", "ok", 2000);
  } catch (e) {
    setStatus("game-settings-status", `Error: ${errorText(e)}`, "error");
  }
}

/** The live value labels of the sliders: 2 decimals while a slider moves. */
export function bindSettingsSliders(): void {
  document.addEventListener("input", (e) => {
    const el = e.target as HTMLInputElement | null;
    if (!el || el.tagName !== "INPUT" || el.type !== "range" || !el.id.startsWith("setting-")) return;
    const label = document.getElementById(`${el.id}-value`);
    if (label) label.textContent = sliderLabel(Number(el.value), 2);
  });
}

// ---------------------------------------------------------------------------------------------
// Graphics presets

interface SystemPreset {
  name: string;
  description: string;
  folder_name: string;
}

export async function loadPresetCards(): Promise<void> {
  let presets: SystemPreset[];
  let chosen: string;
  try {
    [presets, chosen] = await Promise.all([invoke<SystemPreset[]>("get_system_presets"), invoke<string>("get_selected_system_preset")]);
  } catch (e) {
    console.error("Failed to load system presets:", e);
    return;
  }
  if (!document.getElementById("system-preset-selector")) return;
  const list = Array.isArray(presets) ? presets.filter((p) => p && typeof p.folder_name === "string") : [];
  renderInto(
    "system-preset-selector",
    list.map((p) => {
      const selected = p.folder_name === chosen;
      return html`<button
        type="button"
        class="preset-card flex items-center justify-between gap-4 rounded-xl border-2 p-4 text-left transition ${selected
          ? "selected border-realm-gold bg-realm-gold/10"
          : "border-realm-purple-light/60 bg-realm-purple-darker/40 hover:border-realm-gold/60"}"
        data-preset=${p.folder_name}
        aria-pressed=${selected ? "true" : "false"}
      >
        <div class="min-w-0">
          <div class="truncate font-bold text-realm-text">${p.name}</div>
          <div class="text-sm text-realm-text-dim">${p.description}</div>
        </div>
        <span
          class="preset-mark flex h-7 w-7 shrink-0 items-center justify-center rounded-full border-2 text-sm font-bold ${selected
            ? "border-realm-gold bg-realm-gold text-realm-purple-darker"
            : "border-realm-purple-light text-transparent"}"
          >${selected ? "✓" : ""}</span
        >
      </button>`;
    }),
  );
}

export async function choosePreset(folderName: string): Promise<void> {
  try {
    await settingsWrites.run(() => invoke("save_selected_system_preset", { preset: folderName }));
    await loadPresetCards();
    setStatus("graphics-settings-status", "Graphics preset saved! Will apply on next launch.", "ok", 3000);
  } catch (e) {
    console.error("Failed to save preset:", e);
  }
}

// ---------------------------------------------------------------------------------------------
// Key bindings

let blocks: BindingBlock[] = [];
// The key each field shows, and the captured keys not yet saved, by game command.
const shown = new Map<string, string>();
const captured = new Map<string, string>();

export const keyCapture: {
  isCapturing: boolean;
  command: string | null;
  keyHandler: ((e: KeyboardEvent) => void) | null;
  mouseHandler: ((e: MouseEvent) => void) | null;
} = { isCapturing: false, command: null, keyHandler: null, mouseHandler: null };

export async function loadKeybindingList(): Promise<void> {
  try {
    const [map, info] = await Promise.all([settingsWrites.run(() => invoke<unknown>("get_keybindings")), invoke<unknown>("get_keybinding_info")]);
    if (!document.getElementById("keybindings-list")) return;
    blocks = bindingBlocks(info);
    shown.clear();
    captured.clear();
    for (const b of blocks) for (const kb of b.bindings) shown.set(kb.command, shownKey(map, kb));
  } catch (e) {
    console.error("Failed to load keybindings:", e);
    blocks = [];
  }
  drawKeybindingList();
}

function drawKeybindingList(): void {
  renderInto(
    "keybindings-list",
    blocks.map(
      (b) => html`<section class="keybind-category">
        <h4 class="mb-2 text-xs font-bold uppercase tracking-[0.12em] text-realm-gold">${b.category}</h4>
        <div class="flex flex-col gap-2">
          ${b.bindings.map((kb) => {
            const capturing = keyCapture.isCapturing && keyCapture.command === kb.command;
            const value = capturing ? "Press any key..." : (captured.get(kb.command) ?? shown.get(kb.command) ?? kb.key);
            return html`<div class="keybind-row flex items-center gap-3 rounded-xl border border-realm-purple-light/50 bg-realm-purple-darker/40 px-4 py-2">
              <span class="min-w-0 flex-1 truncate text-sm font-medium text-realm-text">${kb.display_name}</span>
              <input
                type="text"
                readonly
                tabindex="-1"
                class="keybind-field w-48 rounded-lg border px-3 py-1.5 text-center font-mono text-sm text-realm-gold outline-none ${capturing
                  ? "capturing border-realm-gold bg-realm-gold/20"
                  : "border-realm-purple-light bg-realm-purple-darker/80"}"
                data-command=${kb.command}
                .value=${value}
              />
              <button type="button" class="keybind-edit flex h-8 w-8 items-center justify-center rounded-lg border border-realm-purple-light text-realm-text-dim outline-none transition hover:border-realm-gold hover:text-realm-gold focus-visible:ring-2 focus-visible:ring-realm-gold/60" data-command=${kb.command} aria-label="Change ${kb.display_name}">
                ${icon(Edit2)}
              </button>
            </div>`;
          })}
        </div>
      </section>`,
    ),
  );
}

function hasField(command: string): boolean {
  return blocks.some((b) => b.bindings.some((kb) => kb.command === command)) && !!document.querySelector(".keybind-field");
}

// A right button bound during a capture opens no context menu.
function swallowContextMenu(): void {
  const stop = (e: Event) => e.preventDefault();
  document.addEventListener("contextmenu", stop, { once: true, capture: true });
  setTimeout(() => document.removeEventListener("contextmenu", stop, { capture: true }), 1000);
}

/** Waits for the next key or mouse button and binds it to the command. */
export function startKeyCapture(command: string): void {
  if (keyCapture.isCapturing || !hasField(command)) return;
  keyCapture.isCapturing = true;
  keyCapture.command = command;
  const finish = (name: string) => {
    captured.set(command, name);
    endKeyCapture();
  };
  keyCapture.keyHandler = (e: KeyboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    finish(keyName(e));
  };
  keyCapture.mouseHandler = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const name = mouseButtonName(e.button);
    if (name === null) return;
    if (e.button === 2) swallowContextMenu();
    finish(name);
  };
  document.addEventListener("keydown", keyCapture.keyHandler);
  document.addEventListener("mousedown", keyCapture.mouseHandler);
  drawKeybindingList();
}

export function endKeyCapture(): void {
  keyCapture.isCapturing = false;
  if (keyCapture.keyHandler) document.removeEventListener("keydown", keyCapture.keyHandler);
  if (keyCapture.mouseHandler) document.removeEventListener("mousedown", keyCapture.mouseHandler);
  keyCapture.command = null;
  keyCapture.keyHandler = null;
  keyCapture.mouseHandler = null;
  drawKeybindingList();
  void saveKeybindingList();
}

/** Saves every field of the list: its captured key, or the key it shows. */
export async function saveKeybindingList(): Promise<void> {
  if (!document.getElementById("keybinds-status")) return;
  setStatus("keybinds-status", "Saving...");
  const map: Record<string, string> = {};
  for (const b of blocks) for (const kb of b.bindings) map[kb.command] = captured.get(kb.command) ?? shown.get(kb.command) ?? kb.key;
  const sent = new Map(captured);
  try {
    await settingsWrites.run(async () => {
      const record = await invoke<GameSettingsRecord>("get_game_settings");
      await invoke("save_game_settings", { settings: { ...(record ?? {}), keybindings: map } });
    });
    // Saved keys become the shown ones; a key captured again meanwhile stays pending.
    for (const [command, key] of sent) {
      shown.set(command, key);
      if (captured.get(command) === key) captured.delete(command);
    }
    drawKeybindingList();
    setStatus("keybinds-status", "Keybindings saved!", "ok", 2000);
  } catch (e) {
    setStatus("keybinds-status", `Error: ${errorText(e)}`, "error", 2000);
  }
}

export async function confirmResetKeybindings(): Promise<void> {
  if (!(await askQuestion("Reset all keybindings to defaults?"))) return;
  try {
    const defaults = await settingsWrites.run(() => invoke<Record<string, unknown>>("reset_keybindings"));
    for (const [command, key] of Object.entries(defaults ?? {})) {
      if (typeof key !== "string" || !shown.has(command)) continue;
      shown.set(command, key);
      captured.delete(command);
    }
    drawKeybindingList();
    setStatus("keybinds-status", "Keybindings reset to defaults!", "ok", 3000);
  } catch (e) {
    console.error("Failed to reset keybindings:", e);
  }
}
