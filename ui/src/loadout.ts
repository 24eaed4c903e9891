// The loadout panel of the main screen and the loadout window: the player's class, skin,
// chicken, mount, contrail and map marker, chosen from the built-in catalogue, kept per user.
import { Bell, BellOff, CircleUser, Egg, MapPin, Origami, Settings, Shirt, Sword, Wind, type IconNode } from "lucide";
import { invoke } from "./bridge";
import { html, icon, nothing, renderInto } from "./view";
import { loadoutKey, state, type ItemType } from "./state";
import { closeModal, openModal } from "./modal";
import { toggleDoNotDisturb } from "./social";
import { openSettingsModal } from "./settings";
import { classImageFile, ITEM_TABS, itemsOf, itemTab, loadoutNames, restoreChoice, storedLoadoutText } from "./loadout-rules";

const MODAL_ID = "loadout-modal-backdrop";

// ---------------------------------------------------------------------------------------------
// The panel

const PANEL_ROWS: { icon: IconNode; label: string; value: (n: ReturnType<typeof loadoutNames>) => string }[] = [
  { icon: Sword, label: "Class", value: (n) => n.class },
  { icon: Shirt, label: "Skin", value: (n) => n.skin },
  { icon: Egg, label: "Chicken", value: (n) => n.chicken },
  { icon: Origami, label: "Mount", value: (n) => n.mount },
  { icon: Wind, label: "Contrail", value: (n) => n.contrail },
  { icon: MapPin, label: "Marker", value: (n) => n.mapMarker },
];

export function renderLoadoutPanel(): void {
  const names = loadoutNames(state.customizationData, state.selected);
  const dnd = state.doNotDisturb;
  const user = state.username ?? "";
  renderInto(
    "loadout-panel-content",
    html`<div class="flex min-h-0 flex-1 flex-col gap-4">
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
    </div>`,
  );
}

export function bindLoadoutPanel(): void {
  document.getElementById("loadout-panel-content")?.addEventListener("click", (e) => {
    const target = e.target as Element | null;
    if (target?.closest("#open-loadout-modal")) openLoadoutModal();
    else if (target?.closest("#open-settings-modal")) openSettingsModal();
    else if (target?.closest("#dnd-toggle-button")) toggleDoNotDisturb();
  });
}

// ---------------------------------------------------------------------------------------------
// The stored choice

/** Stores the six ids for the signed-in user; without one nothing is stored. */
export function saveLoadout(): void {
  if (!state.isLoggedIn || !state.username) return;
  try {
    localStorage.setItem(loadoutKey(state.username), storedLoadoutText(state.selected));
  } catch (e) {
    console.error("Failed to store the loadout:", e);
  }
}

/** Sets the choice from the user's stored loadout, or the catalogue's defaults, and stores it. */
export async function restoreLoadout(): Promise<void> {
  if (!state.username) return;
  const key = loadoutKey(state.username);
  const outcome = restoreChoice(localStorage.getItem(key), state.selected, state.customizationData);
  for (const n of outcome.notes) {
    if (n.detail === undefined) console[n.level](n.text);
    else console[n.level](n.text, n.detail);
  }
  if (outcome.dropStored) localStorage.removeItem(key);
  Object.assign(state.selected, outcome.selected);
  if (outcome.store) saveLoadout();
}

// ---------------------------------------------------------------------------------------------
// The loadout window

export function openLoadoutModal(): void {
  closeLoadoutModal();
  state.ui.armoryView = "skin";
  openModal({
    id: MODAL_ID,
    title: "Customize Loadout",
    body: html`<div class="flex min-h-0 flex-1 gap-6 p-6">
      <div class="flex min-w-0 flex-1 flex-col gap-4">
        <nav id="modal-armory-tabs" class="flex flex-wrap gap-2" role="tablist"></nav>
        <div id="modal-class-select" class="flex flex-wrap gap-2 empty:hidden"></div>
        <div class="min-h-0 flex-1 overflow-y-auto rounded-xl border border-white/5 bg-realm-purple-darker/40">
          <div
            id="modal-item-grid"
            class="grid grid-cols-[repeat(auto-fill,minmax(90px,1fr))] gap-3 p-4 max-[1024px]:grid-cols-[repeat(auto-fill,minmax(75px,1fr))] max-[768px]:grid-cols-[repeat(auto-fill,minmax(65px,1fr))]"
          ></div>
        </div>
      </div>
      <aside class="flex w-64 shrink-0 flex-col gap-3">
        <h3 class="text-xs font-bold uppercase tracking-[0.12em] text-realm-gold">Selected Loadout</h3>
        <div id="modal-loadout-display" class="flex flex-col gap-2"></div>
      </aside>
    </div>`,
    onClick: onWindowClick,
  });
  renderArmoryTabs();
  void renderClassSelector();
  renderItemGrid();
  renderLoadoutSummary();
}

export function closeLoadoutModal(): void {
  closeModal(MODAL_ID);
}

function onWindowClick(e: MouseEvent): void {
  const target = e.target as Element | null;
  if (!target) return;
  const classCard = target.closest<HTMLElement>(".class-card-small");
  if (classCard) {
    chooseClass(Number(classCard.dataset.classId));
    return;
  }
  const tab = itemTab(target.closest<HTMLElement>("[data-armory-tab]")?.dataset.armoryTab ?? "");
  if (tab) {
    state.ui.armoryView = tab.type;
    renderArmoryTabs();
    void renderClassSelector();
    renderItemGrid();
    return;
  }
  const card = target.closest<HTMLElement>(".item-card");
  const cardTab = itemTab(card?.dataset.itemType ?? "");
  if (card && cardTab) {
    state.selected[cardTab.field] = Number(card.dataset.itemId);
    saveLoadout();
    renderItemGrid();
    renderLoadoutSummary();
    renderLoadoutPanel();
  }
}

function chooseClass(classId: number): void {
  if (classId === state.selected.classId) return;
  const cls = state.customizationData.classes.find((c) => c.id === classId);
  if (!cls) return;
  state.selected.classId = cls.id;
  if (cls.skins.length) state.selected.skinId = cls.skins[0].id;
  saveLoadout();
  renderItemGrid();
  void renderClassSelector();
  renderLoadoutSummary();
  renderLoadoutPanel();
}

function renderArmoryTabs(): void {
  const active = state.ui.armoryView;
  renderInto(
    "modal-armory-tabs",
    ITEM_TABS.map(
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
    ),
  );
}

// The class pictures, read once from the page's own origin. A picture that cannot be had gives
// the empty text, and the card shows the generic icon.
const classPictures = new Map<string, Promise<string>>();

export function classImageUrl(className: string): Promise<string> {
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

export async function renderClassSelector(): Promise<void> {
  if (state.ui.armoryView !== "skin") {
    renderInto("modal-class-select", nothing);
    return;
  }
  const classes = state.customizationData.classes;
  const pictures = await Promise.all(classes.map((c) => classImageUrl(c.name)));
  // The tab may have changed while the pictures came.
  if (state.ui.armoryView !== "skin") return;
  const chosen = state.selected.classId;
  renderInto(
    "modal-class-select",
    classes.map((c, i) => {
      const selected = c.id === chosen;
      return html`<button
        type="button"
        class="class-card-small flex items-center gap-2 rounded-lg border-2 px-3 py-1.5 text-sm font-semibold transition ${selected
          ? "selected scale-105 border-realm-gold bg-realm-gold/15 text-realm-gold shadow-[0_0_14px_rgb(251_191_36/0.45)]"
          : "border-realm-purple-light/70 bg-realm-purple-darker/40 text-realm-text hover:border-realm-gold/60"}"
        data-class-id=${c.id}
        aria-pressed=${selected ? "true" : "false"}
      >
        ${pictures[i] ? html`<img src=${pictures[i]} alt="" class="class-picture h-5 w-5 rounded object-cover" />` : icon(CircleUser, "h-5 w-5 text-realm-gold")}
        <span>${c.name}</span>
      </button>`;
    }),
  );
}

// Item pictures: one request per picture not yet cached at each drawing of the grid. A picture
// that did not come for the current drawing shows no spinner until the grid is drawn again.
const PICTURE = /^data:image\/png;base64,[A-Za-z0-9+/]*={0,2}$/;
let gridDrawing = 0;
const gridMissing = new Set<string>();

function cachedPicture(type: ItemType, id: number): string | undefined {
  return state.assetCache.get(type)?.get(id);
}

function cachePicture(type: ItemType, id: number, picture: string): void {
  let forType = state.assetCache.get(type);
  if (!forType) state.assetCache.set(type, (forType = new Map()));
  forType.set(id, picture);
}

export function renderItemGrid(): void {
  const drawing = ++gridDrawing;
  gridMissing.clear();
  const type = state.ui.armoryView;
  drawItemGrid();
  if (!document.getElementById("modal-item-grid")) return;
  for (const item of itemsOf(type, state.customizationData, state.selected.classId))
    if (cachedPicture(type, item.id) === undefined) void requestPicture(type, item.id, drawing);
}

async function requestPicture(type: ItemType, id: number, drawing: number): Promise<void> {
  let picture: unknown = "";
  try {
    picture = await invoke<string>("get_asset_base64", { assetType: type, assetId: id });
  } catch (e) {
    console.error(`Failed to load the picture of ${type} ${id}:`, e);
  }
  if (typeof picture === "string" && picture !== "" && PICTURE.test(picture)) cachePicture(type, id, picture);
  else if (drawing === gridDrawing) gridMissing.add(`${type}:${id}`);
  else return;
  drawItemGrid();
}

function drawItemGrid(): void {
  const type = state.ui.armoryView;
  const tab = itemTab(type);
  if (!tab) return;
  const chosen = state.selected[tab.field];
  const items = itemsOf(type, state.customizationData, state.selected.classId);
  renderInto(
    "modal-item-grid",
    items.map((item) => {
      const picture = cachedPicture(type, item.id);
      const selected = item.id === chosen;
      const waiting = picture === undefined && !gridMissing.has(`${type}:${item.id}`);
      return html`<button
        type="button"
        class="item-card group relative aspect-square overflow-hidden rounded-lg border-2 bg-realm-purple-darker/70 bg-contain bg-center bg-no-repeat transition duration-150 ${selected
          ? "selected z-10 scale-110 border-realm-gold shadow-[0_0_16px_rgb(251_191_36/0.55)]"
          : "border-realm-purple-light/60 hover:border-realm-gold/60"}"
        style=${picture ? `background-image: url("${picture}")` : ""}
        data-item-type=${type}
        data-item-id=${item.id}
        title=${item.name}
        aria-pressed=${selected ? "true" : "false"}
      >
        ${waiting
          ? html`<span class="item-spinner absolute inset-0 m-auto h-8 w-8 animate-spin rounded-full border-4 border-realm-gold/25 border-t-realm-gold"></span>`
          : nothing}
        <span
          class="item-card-name absolute inset-x-0 bottom-0 truncate bg-realm-purple-darker/85 px-1.5 py-1 text-center text-[11px] font-semibold text-realm-text transition-transform duration-150 ${selected
            ? "translate-y-0 text-realm-gold"
            : "translate-y-full group-hover:translate-y-0"}"
          >${item.name}</span
        >
      </button>`;
    }),
  );
}

export function renderLoadoutSummary(): void {
  const n = loadoutNames(state.customizationData, state.selected);
  const boxes: [string, string][] = [
    ["Class", n.class],
    ["Skin", n.skin],
    ["Chicken", n.chicken],
    ["Mount", n.mount],
    ["Contrail", n.contrail],
    ["Map Marker", n.mapMarker],
  ];
  renderInto(
    "modal-loadout-display",
    boxes.map(
      ([label, name]) => html`<div class="rounded-lg border border-realm-purple-light/60 bg-realm-purple-darker/50 px-3 py-2">
        <div class="text-[11px] font-semibold uppercase tracking-wider text-realm-text-dim">${label}</div>
        <div class="truncate font-semibold text-realm-gold" title=${name}>${name}</div>
      </div>`,
    ),
  );
}

