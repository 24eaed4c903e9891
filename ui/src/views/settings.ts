// The settings window's body: its tabs, the graphics presets, the two forms of options and the
// key-binding list (keyed and windowed: each category's rows in view, with a margin, are drawn,
// each again only when its own key changes). While a key capture runs, the next key or mouse
// button anywhere on the page is handed on as its name.
import { ChevronDown, Edit2, Keyboard, Monitor, MousePointer2, RefreshCw, Volume2 } from "lucide";
import { dispatch, getState, type State } from "../store";
import type { KeyBindingRow, SettingsView, StatusLine } from "../rules/state";
import { controlsOf, keyName, mouseButtonName, SETTINGS_TABS, sliderLabel, type SettingControl } from "../rules/settings";
import { guard, html, icon, live, nothing, repeat, type IconNode, type TemplateResult } from "../view";
import { windowed } from "../windowed";

const TAB_ICONS: Record<SettingsView, IconNode> = { graphics: Monitor, sensitivity: MousePointer2, audio: Volume2, keybinds: Keyboard };

function onWindowClick(e: MouseEvent): void {
  const target = e.target as Element | null;
  if (!target) return;
  const tab = target.closest<HTMLElement>("[data-settings-tab]");
  if (tab) return dispatch({ type: "settings/tab", view: tab.dataset.settingsTab ?? "" });
  const preset = target.closest<HTMLElement>(".preset-card");
  if (preset) return dispatch({ type: "settings/preset", folderName: preset.dataset.preset ?? "" });
  const edit = target.closest<HTMLElement>(".keybind-edit");
  if (edit) return dispatch({ type: "settings/capture", command: edit.dataset.command ?? "" });
  if (target.closest("#reset-keybinds-btn")) dispatch({ type: "settings/reset" });
}

function statusLine(id: string, line: StatusLine | undefined): TemplateResult {
  const tone = line?.tone === "ok" ? "text-realm-green" : line?.tone === "error" ? "text-realm-red" : "";
  return html`<p id=${id} class="min-w-0 wrap-anywhere text-right text-sm font-medium ${tone}" role="status">${line?.text ?? ""}</p>`;
}

/** A view's heading with its status line (and any buttons) on the right. */
function viewHeader(s: State, title: string, statusId: string, extra: unknown = nothing): TemplateResult {
  return html`<div class="flex min-h-9 items-center justify-between gap-4">
    <h3 class="shrink-0 text-xl font-bold text-realm-text">${title}</h3>
    <div class="flex min-w-0 items-center gap-4">${statusLine(statusId, s.settings.lines[statusId])} ${extra}</div>
  </div>`;
}

// The form's controls as they stand now, in table order: what a save stores.
function takeValues(form: HTMLFormElement, view: SettingsView): [string, string][] {
  const values: [string, string][] = [];
  for (const c of controlsOf(view)) {
    const el = form.querySelector<HTMLInputElement & HTMLSelectElement>(`#${c.id}`);
    if (!el) continue;
    values.push([c.key, c.kind === "checkbox" ? (el.checked ? "true" : "false") : el.value]);
  }
  return values;
}

function onFormEdit(e: Event): void {
  const form = e.currentTarget as HTMLFormElement;
  const el = e.target as HTMLInputElement;
  const view = getState().ui.settingsView;
  if (el.type === "range") dispatch({ type: "settings/value", id: el.id, value: el.value, label: sliderLabel(Number(el.value), 2) });
  else if (el.type === "checkbox") dispatch({ type: "settings/value", id: el.id, value: el.checked });
  else dispatch({ type: "settings/value", id: el.id, value: el.value });
  dispatch({ type: "settings/edit", values: takeValues(form, view) });
}

function controlTemplate(s: State, c: SettingControl): TemplateResult {
  const row = "rounded-xl border border-realm-purple-light/50 bg-realm-purple-darker/40 px-4 py-2.5";
  const value = s.settings.form.values[c.id];
  switch (c.kind) {
    case "slider": {
      // A slider not loaded yet shows its own starting value.
      const shown = typeof value === "string" ? value : String((c.min + c.max) / 2);
      const label = s.settings.form.labels[c.id] ?? sliderLabel(Number(shown), c.decimals);
      return html`<div class=${row}>
        <div class="mb-2 flex items-center justify-between gap-3">
          <label for=${c.id} class="text-sm font-semibold text-realm-text">${c.label}</label>
          <span id="${c.id}-value" class="font-mono text-sm text-realm-gold">${label}</span>
        </div>
        <input type="range" id=${c.id} min=${c.min} max=${c.max} step=${c.step} class="w-full accent-realm-gold" .value=${typeof value === "string" ? live(value) : nothing} />
      </div>`;
    }
    case "checkbox":
      return html`<label class="${row} flex cursor-pointer items-center justify-between gap-3">
        <span class="text-sm font-semibold text-realm-text">${c.label}</span>
        <input type="checkbox" id=${c.id} class="h-5 w-5 accent-realm-gold" .checked=${typeof value === "boolean" ? live(value) : nothing} />
      </label>`;
    case "choice":
      return html`<div class="${row} flex items-center justify-between gap-3">
        <label for=${c.id} class="text-sm font-semibold text-realm-text">${c.label}</label>
        <div class="relative w-40">
          <select
            id=${c.id}
            class="w-full cursor-pointer appearance-none rounded-lg border border-realm-purple-light bg-realm-purple-darker px-3 py-1.5 pr-9 font-mono text-sm text-realm-gold outline-none focus:border-realm-gold"
            .value=${typeof value === "string" ? live(value) : nothing}
          >
            ${c.options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
          </select>
          ${icon(ChevronDown, "pointer-events-none absolute right-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-realm-gold")}
        </div>
      </div>`;
  }
}

function formView(s: State, title: string, view: SettingsView): TemplateResult {
  const loading = s.settings.form.loading;
  return html`<div class="flex max-w-3xl flex-col gap-4">
    ${viewHeader(s, title, "game-settings-status")}
    <form
      id="game-settings-form"
      class="flex flex-col gap-3 transition-opacity ${loading ? "opacity-50 pointer-events-none" : ""}"
      @submit=${(e: Event) => e.preventDefault()}
      @input=${onFormEdit}
      @change=${onFormEdit}
    >
      ${controlsOf(view).map((c) => controlTemplate(s, c))}
    </form>
  </div>`;
}

type Preset = { name: string; description: string; folder_name: string };

// The presets in rows of two, as the cards stand in their two columns: a long list is drawn
// windowed by rows, each row measured as drawn (a long description makes its row taller).
const presetRows = (() => {
  let list: readonly Preset[] | null = null;
  let rows: Preset[][] = [];
  return (presets: readonly Preset[]): Preset[][] => {
    if (presets !== list) {
      list = presets;
      rows = [];
      for (let i = 0; i < presets.length; i += 2) rows.push(presets.slice(i, i + 2));
    }
    return rows;
  };
})();

function presetCard(p: Preset, chosen: string | null): TemplateResult {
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
      <div class="wrap-anywhere text-sm text-realm-text-dim">${p.description}</div>
    </div>
    <span
      class="preset-mark flex h-7 w-7 shrink-0 items-center justify-center rounded-full border-2 text-sm font-bold ${selected
        ? "border-realm-gold bg-realm-gold text-realm-purple-darker"
        : "border-realm-purple-light text-transparent"}"
      >${selected ? "✓" : ""}</span
    >
  </button>`;
}

function presetCards(s: State): TemplateResult {
  const chosen = s.settings.selectedPreset;
  return html`${windowed({
    items: presetRows(s.settings.presets ?? []),
    key: (row) => row[0],
    item: (row) => html`<div class="grid grid-cols-2 gap-3">${row.map((p) => presetCard(p, chosen))}</div>`,
    estimate: 88,
  })}`;
}

function keyRow(kb: KeyBindingRow, value: string, capturing: boolean): TemplateResult {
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
    <button
      type="button"
      class="keybind-edit flex h-8 w-8 items-center justify-center rounded-lg border border-realm-purple-light text-realm-text-dim outline-none transition hover:border-realm-gold hover:text-realm-gold focus-visible:ring-2 focus-visible:ring-realm-gold/60"
      data-command=${kb.command}
      aria-label="Change ${kb.display_name}"
    >
      ${icon(Edit2)}
    </button>
  </div>`;
}

function keybindingList(s: State): TemplateResult {
  const st = s.settings;
  return html`${repeat(
    st.blocks,
    (b) => b.category,
    (b) => html`<section class="keybind-category">
      <h4 class="mb-2 text-xs font-bold uppercase tracking-[0.12em] text-realm-gold">${b.category}</h4>
      <div class="flex flex-col gap-2">
        ${windowed({
          items: b.bindings,
          key: (kb) => kb.command,
          item: (kb) => {
            const capturing = st.capturing === kb.command;
            const value = capturing ? "Press any key..." : (st.captured[kb.command] ?? st.shown[kb.command] ?? kb.key);
            return guard([kb, value, capturing], () => keyRow(kb, value, capturing));
          },
          estimate: 50,
        })}
      </div>
    </section>`,
  )}`;
}

function viewTemplate(s: State): TemplateResult {
  switch (s.ui.settingsView) {
    case "graphics":
      return html`<div class="flex max-w-3xl flex-col gap-4">
        ${viewHeader(s, "Graphics Presets", "graphics-settings-status")}
        <div id="system-preset-selector" class="flex flex-col gap-3">${presetCards(s)}</div>
        <p class="text-sm text-realm-text-dim">Graphics presets affect visual quality and performance. Changes apply on next game launch.</p>
      </div>`;
    case "sensitivity":
      return formView(s, "Mouse & Aiming Settings", "sensitivity");
    case "audio":
      return formView(s, "Audio & Display", "audio");
    case "keybinds":
      return html`<div class="flex max-w-3xl flex-col gap-4">
        ${viewHeader(s, "Keybindings", "keybinds-status", html`<button id="reset-keybinds-btn" type="button" class="btn btn-outline btn-sm shrink-0">${icon(RefreshCw)}<span>Reset to Defaults</span></button>`)}
        <div id="keybindings-list" class="flex flex-col gap-5">${keybindingList(s)}</div>
      </div>`;
  }
}

/** The settings window's body; its frame is the page's window frame. */
export function settingsWindow(s: State) {
  return guard([s.ui.settingsView, s.settings], () => windowBody(s));
}

function windowBody(s: State): TemplateResult {
  const active = s.ui.settingsView;
  return html`<div class="flex min-h-0 flex-1" @click=${onWindowClick}>
    <nav id="settings-tabs" class="flex w-56 shrink-0 flex-col gap-1.5 border-r border-white/10 p-4" role="tablist">
      ${SETTINGS_TABS.map(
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
      )}
    </nav>
    <div id="settings-modal-content" class="min-h-0 flex-1 overflow-y-auto py-6 pl-8 pr-6">${viewTemplate(s)}</div>
  </div>`;
}

// ---- key capture ----

// A right button bound during a capture opens no context menu.
function swallowContextMenu(): void {
  const stop = (e: Event) => e.preventDefault();
  document.addEventListener("contextmenu", stop, { once: true, capture: true });
  setTimeout(() => document.removeEventListener("contextmenu", stop, { capture: true }), 1000);
}

const capturing = () => getState().window === "settings" && getState().settings.capturing !== null;

function onCaptureKey(e: KeyboardEvent): void {
  if (!capturing()) return;
  e.preventDefault();
  e.stopPropagation();
  // Escape closes the window first; the capture ends with it, saving nothing.
  if (e.key === "Escape") return dispatch({ type: "window/close", window: "settings" });
  dispatch({ type: "settings/captured", name: keyName(e) });
}

function onCaptureMouse(e: MouseEvent): void {
  if (!capturing()) return;
  e.preventDefault();
  e.stopPropagation();
  const name = mouseButtonName(e.button);
  if (name === null) return;
  if (e.button === 2) swallowContextMenu();
  dispatch({ type: "settings/captured", name });
}

/** The capture's page-wide listeners; they act only while a capture runs. */
export function bindKeyCapture(): void {
  document.addEventListener("keydown", onCaptureKey, true);
  document.addEventListener("mousedown", onCaptureMouse, true);
}

/** After the window was drawn: a choice holding a stored value that is none of its options shows no option. */
export function afterSettingsWindow(s: State): void {
  if (s.window !== "settings") return;
  for (const c of controlsOf(s.ui.settingsView)) {
    const value = s.settings.form.values[c.id];
    const el = document.getElementById(c.id) as HTMLSelectElement | null;
    if (c.kind === "choice" && el && typeof value === "string" && el.value !== value) el.value = value;
  }
}
