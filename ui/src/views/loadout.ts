// The loadout panel of the main screen, and the loadout window's body: the tabs, the class
// selector, the item grid (keyed and windowed: only the cards in view, with a margin, are drawn;
// each card drawn again only when its own picture or mark changes) and the summary.
import { Bell, BellOff, CircleUser, Egg, LoaderCircle, MapPin, Origami, Settings, Shirt, Sword, Wind } from "lucide";
import { dispatch, type State } from "../store";
import type { CosmeticItem, ItemType } from "../rules/state";
import { ITEM_TABS, itemsOf, itemTab, loadoutNames } from "../rules/loadout";
import { guard, html, icon, nothing, renderInto, type IconNode, type TemplateResult } from "../view";
import { windowed } from "../windowed";

const PANEL_ROWS: { icon: IconNode; label: string; value: (n: ReturnType<typeof loadoutNames>) => string }[] = [
  { icon: Sword, label: "Class", value: (n) => n.class },
  { icon: Shirt, label: "Skin", value: (n) => n.skin },
  { icon: Egg, label: "Chicken", value: (n) => n.chicken },
  { icon: Origami, label: "Mount", value: (n) => n.mount },
  { icon: Wind, label: "Contrail", value: (n) => n.contrail },
  { icon: MapPin, label: "Marker", value: (n) => n.mapMarker },
];

export function bindLoadoutPanel(): void {
  document.getElementById("loadout-panel-content")?.addEventListener("click", (e) => {
    const target = e.target as Element | null;
    if (target?.closest("#open-loadout-modal")) dispatch({ type: "window/open", window: "loadout" });
    else if (target?.closest("#open-settings-modal")) dispatch({ type: "window/open", window: "settings" });
    else if (target?.closest("#dnd-toggle-button")) dispatch({ type: "dnd/toggle" });
  });
}

export function renderLoadoutPanel(s: State): void {
  if (!s.isLoggedIn) return;
  renderInto("loadout-panel-content", guard([s.customizationData, s.selected, s.doNotDisturb, s.username], () => panel(s)));
}

function panel(s: State): TemplateResult {
  const names = loadoutNames(s.customizationData, s.selected);
  const dnd = s.doNotDisturb;
  const user = s.username ?? "";
  return html`<div class="flex min-h-0 flex-1 flex-col gap-4">
      <div class="flex items-center justify-between gap-3">
        <h2 id="loadout-username" class="min-w-0 truncate text-2xl font-extrabold text-realm-gold" title=${user}>${user}</h2>
        <button id="dnd-toggle-button" type="button" class="btn btn-sm shrink-0 ${dnd ? "btn-red" : "btn-outline"}" aria-pressed=${dnd ? "true" : "false"}>
          ${icon(dnd ? BellOff : Bell)}<span>${dnd ? "DND On" : "DND Off"}</span>
        </button>
      </div>
      <section class="rounded-xl border border-realm-purple-light/60 bg-realm-purple-darker/50 p-4">
        <h3 class="mb-3 flex items-center gap-2 text-xs font-bold uppercase tracking-[0.12em] text-realm-gold">${icon(CircleUser)}Current Loadout</h3>
        <dl id="loadout-rows" class="flex flex-col gap-2.5">
          ${PANEL_ROWS.map(
            (r) => html`<div class="flex items-center justify-between gap-3 text-sm">
              <dt class="flex shrink-0 items-center gap-2 text-realm-text-dim">${icon(r.icon, "h-4 w-4 text-realm-gold/70")}${r.label}</dt>
              <dd class="min-w-0 truncate text-right font-semibold text-realm-gold" title=${r.value(names)}>${r.value(names)}</dd>
            </div>`,
          )}
        </dl>
      </section>
      <div class="mt-auto flex flex-col gap-2">
        <button id="open-loadout-modal" type="button" class="btn btn-gold w-full">${icon(CircleUser, "h-5 w-5")}<span>Customize Loadout</span></button>
        <button id="open-settings-modal" type="button" class="btn btn-outline w-full">${icon(Settings, "h-5 w-5")}<span>Game Settings</span></button>
      </div>
    </div>`;
}

// ---- the window ----

function onWindowClick(e: MouseEvent): void {
  const target = e.target as Element | null;
  if (!target) return;
  const classCard = target.closest<HTMLElement>(".class-card-small");
  if (classCard) return dispatch({ type: "loadout/chooseClass", classId: Number(classCard.dataset.classId) });
  const tab = target.closest<HTMLElement>("[data-armory-tab]");
  if (tab) return dispatch({ type: "armory/tab", itemType: tab.dataset.armoryTab ?? "" });
  const card = target.closest<HTMLElement>(".item-card");
  if (card && itemTab(card.dataset.itemType ?? "")) dispatch({ type: "loadout/chooseItem", itemType: card.dataset.itemType ?? "", id: Number(card.dataset.itemId) });
}

function tabs(active: ItemType): TemplateResult {
  return html`${ITEM_TABS.map(
    (t) => html`<button
      type="button"
      role="tab"
      class="armory-tab flex items-center gap-2 rounded-lg border px-4 py-2 text-sm font-semibold transition ${t.type === active
        ? "active border-realm-gold bg-realm-gold text-realm-purple-darker"
        : "border-realm-purple-light/70 bg-realm-purple-darker/40 text-realm-text-dim hover:border-realm-gold/60 hover:text-realm-text"}"
      aria-selected=${t.type === active ? "true" : "false"}
      data-armory-tab=${t.type}
    >
      <span aria-hidden="true">${t.emoji}</span><span>${t.label}</span>
    </button>`,
  )}`;
}

function classSelector(s: State): TemplateResult | typeof nothing {
  if (s.ui.armoryView !== "skin" || !s.classPicturesReady) return nothing;
  const chosen = s.selected.classId;
  return html`${s.customizationData.classes.map((c) => {
    const selected = c.id === chosen;
    const picture = s.classPictures[c.name];
    return html`<button
      type="button"
      class="class-card-small flex items-center gap-2 rounded-lg border-2 px-3 py-1.5 text-sm font-semibold transition ${selected
        ? "selected scale-105 border-realm-gold bg-realm-gold/15 text-realm-gold shadow-[0_0_14px_rgb(251_191_36/0.45)]"
        : "border-realm-purple-light/70 bg-realm-purple-darker/40 text-realm-text hover:border-realm-gold/60"}"
      data-class-id=${c.id}
      aria-pressed=${selected ? "true" : "false"}
    >
      ${picture ? html`<img src=${picture} alt="" class="class-picture h-5 w-5 rounded object-cover" />` : icon(CircleUser, "h-5 w-5 text-realm-gold")}
      <span class="min-w-0 wrap-anywhere">${c.name}</span>
    </button>`;
  })}`;
}

// The window draws without a clip of rounded corners around anything the compositor draws on a
// layer of its own (the grid's scrolling area, a card's turning spinner): without a GPU the
// compositor first builds a program for such a clip, much of its work when the window first opens.
// So the grid's rounded frame is drawn around a square scrolling area (the cards keep off its
// corners), and a card clips only its sliding name, to the card's inner corners, not the spinner.
// A card's transitions are of its colours and of its name's place, never of a transform or a
// shadow: a running transform transition has the compositor give the card a layer of its own
// for its run, and without a GPU making and dropping that layer costs the click's frame several
// times what the click itself draws. The chosen card's larger size and glow come at once.
function card(type: ItemType, item: CosmeticItem, picture: string | undefined, selected: boolean, waiting: boolean): TemplateResult {
  return html`<button
    type="button"
    class="item-card group relative aspect-square rounded-lg border-2 bg-realm-purple-darker/70 bg-contain bg-center bg-no-repeat transition-colors duration-150 ${selected
      ? "selected z-10 scale-110 border-realm-gold shadow-[0_0_16px_rgb(251_191_36/0.55)]"
      : "border-realm-purple-light/60 hover:border-realm-gold/60"}"
    style=${picture ? `background-image: url("${picture}")` : ""}
    data-item-type=${type}
    data-item-id=${item.id}
    title=${item.name}
    aria-pressed=${selected ? "true" : "false"}
  >
    ${waiting ? html`<span class="item-spinner absolute inset-0 m-auto h-8 w-8 animate-spin rounded-full border-4 border-realm-gold/25 border-t-realm-gold"></span>` : nothing}
    <span class="absolute inset-0 overflow-hidden rounded-md">
      <span
        class="item-card-name absolute inset-x-0 truncate bg-realm-purple-darker/85 px-1.5 py-1 text-center text-[11px] font-semibold text-realm-text transition-[bottom] duration-150 ${selected
          ? "bottom-0 text-realm-gold"
          : "-bottom-8 group-hover:bottom-0"}"
        >${item.name}</span
      >
    </span>
  </button>`;
}

function grid(s: State): TemplateResult {
  const type = s.ui.armoryView;
  const tab = itemTab(type);
  // The catalogue is not in yet on the first open: the window says so instead of showing blank tiles.
  if (!tab || (!s.classPicturesReady && type === "skin"))
    return html`<div class="loadout-loading col-span-full flex items-center justify-center gap-2 py-12 text-sm text-realm-text-dim">
      ${icon(LoaderCircle, "h-5 w-5", true)}<span>Loading...</span>
    </div>`;
  const chosen = s.selected[tab.field];
  const pictures = s.assetCache.get(type);
  return html`${windowed({
    items: itemsOf(type, s.customizationData, s.selected.classId),
    key: (item) => item.id,
    item: (item) => {
      const picture = pictures?.get(item.id);
      const selected = item.id === chosen;
      const waiting = picture === undefined && !s.missingPictures.has(`${type}:${item.id}`);
      return guard([type, item, picture, selected, waiting], () => card(type, item, picture, selected, waiting));
    },
    estimate: 90,
    grid: true,
    // The pictures of the cards in view are asked for first.
    onView: (items) => dispatch({ type: "loadout/visible", ids: items.map((i) => i.id) }),
  })}`;
}

function summary(s: State): TemplateResult {
  const n = loadoutNames(s.customizationData, s.selected);
  const boxes: [string, string][] = [
    ["Class", n.class],
    ["Skin", n.skin],
    ["Chicken", n.chicken],
    ["Mount", n.mount],
    ["Contrail", n.contrail],
    ["Map Marker", n.mapMarker],
  ];
  return html`${boxes.map(
    ([label, name]) => html`<div class="rounded-lg border border-realm-purple-light/60 bg-realm-purple-darker/50 px-3 py-2">
      <div class="text-[11px] font-semibold uppercase tracking-wider text-realm-text-dim">${label}</div>
      <div class="wrap-anywhere font-semibold text-realm-gold" title=${name}>${name}</div>
    </div>`,
  )}`;
}

/** The loadout window's body; its frame is the page's window frame. */
export function loadoutWindow(s: State) {
  return guard([s.ui.armoryView, s.classPicturesReady, s.classPictures, s.customizationData, s.selected, s.assetCache, s.missingPictures], () => windowBody(s));
}

function windowBody(s: State): TemplateResult {
  return html`<div class="flex min-h-0 flex-1 gap-6 p-6" @click=${onWindowClick}>
    <div class="flex min-w-0 flex-1 flex-col gap-4">
      <nav id="modal-armory-tabs" class="flex flex-wrap gap-2" role="tablist">${tabs(s.ui.armoryView)}</nav>
      <div id="modal-class-select" class="flex flex-wrap gap-2 empty:hidden">${classSelector(s)}</div>
      <div class="flex min-h-0 flex-1 flex-col rounded-xl border border-white/5 bg-realm-purple-darker/40">
        <div class="min-h-0 flex-1 overflow-y-auto">
          <div
            id="modal-item-grid"
            class="grid grid-cols-[repeat(auto-fill,minmax(90px,1fr))] gap-3 p-4 max-[1024px]:grid-cols-[repeat(auto-fill,minmax(75px,1fr))] max-[768px]:grid-cols-[repeat(auto-fill,minmax(65px,1fr))]"
          >
            ${grid(s)}
          </div>
        </div>
      </div>
    </div>
    <aside class="flex w-64 shrink-0 flex-col gap-3">
      <h3 class="text-xs font-bold uppercase tracking-[0.12em] text-realm-gold">Selected Loadout</h3>
      <div id="modal-loadout-display" class="flex flex-col gap-2">${summary(s)}</div>
    </aside>
  </div>`;
}

