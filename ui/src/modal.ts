// What lies over the page: the native modal dialogs (shown with `showModal`) and the windows built
// on demand (loadout, settings). While any is open the page behind rests, painted blurred once
// under the dark veil (backdrop.ts, styles.css), the same for a dialog as for a window: without a
// GPU the web view paints without compositing, and a dialog's `::backdrop` then draws its colour
// but not its `backdrop-filter`. A dialog over an open window has the window blurred too.
import { restBehind } from "./backdrop";

// The order the open dialogs were shown in: the one shown last lies on top.
const shownAt = new WeakMap<HTMLDialogElement, number>();
let shown = 0;

/** Shows a dialog modally (when it is not open yet) above everything open before it. */
export function showModal(dialog: HTMLDialogElement): void {
  if (dialog.open) return;
  if (!shownAt.has(dialog)) dialog.addEventListener("close", settleModals);
  shownAt.set(dialog, ++shown);
  dialog.showModal();
  settleModals();
}

/** Whether a dialog is open (over the page or over a window). */
export const dialogOpen = (): boolean => topDialog() !== null;

/** The open dialog on top, if any. */
function topDialog(): HTMLDialogElement | null {
  let top: HTMLDialogElement | null = null;
  for (const d of document.querySelectorAll<HTMLDialogElement>("dialog[open]"))
    if (!top || (shownAt.get(d) ?? 0) >= (shownAt.get(top) ?? 0)) top = d;
  return top;
}

const openWindow = (): HTMLElement | null => document.querySelector<HTMLElement>("#windows .modal-window");

/** Lays the page to rest behind what is open, or wakes it: called after every drawing and when a
 *  dialog closes by itself (Escape). */
export function settleModals(): void {
  const dialog = topDialog();
  const window = openWindow();
  restBehind(dialog !== null || window !== null, dialog !== null && window !== null);
  settleFocus(dialog, window);
}

// The focus while something is open: on its first action (the one marked `data-first-action`,
// else the first control that is no close button, else its close button), or on its frame when
// none can take it yet; never on the page's body. A focus put there (not moved by the player)
// goes on to a better action once one is there: to "Download" again once the check after a
// download ended, to "Close" once a launch failed.
const CONTROLS = 'button, [href], select, textarea, input:not([readonly]), [tabindex]:not([tabindex="-1"])';
const CLOSE = '[aria-label="Close"], .modal-close';

// The showing each dialog or window on top had its focus set for (a window is a new element at
// each opening): one uncovered again, by a dialog over it closing, keeps the focus given back.
const settled = new WeakMap<HTMLElement, number>();
let placed: HTMLElement | null = null;

function newlyShown(top: HTMLElement): boolean {
  const showing = top instanceof HTMLDialogElement ? (shownAt.get(top) ?? 0) : 0;
  const fresh = settled.get(top) !== showing;
  settled.set(top, showing);
  return fresh;
}

function usable(el: HTMLElement): boolean {
  return !(el as HTMLButtonElement).disabled && !el.closest("[inert]") && el.getClientRects().length > 0;
}

/** Where the focus goes in `box`: its first action, or `box` itself when none can take it. */
export function firstAction(box: HTMLElement): HTMLElement {
  const controls = [...box.querySelectorAll<HTMLElement>(CONTROLS)].filter(usable);
  return (
    controls.find((el) => el.matches("[data-first-action]")) ??
    controls.find((el) => !el.matches(CLOSE)) ??
    controls[0] ??
    box
  );
}

function settleFocus(dialog: HTMLDialogElement | null, window: HTMLElement | null): void {
  const top = dialog ?? window;
  if (!top) {
    placed = null;
    return;
  }
  const opened = newlyShown(top);
  const active = document.activeElement;
  const best = firstAction(top);
  const lost = !(active instanceof HTMLElement) || active === document.body || !top.contains(active);
  if (opened || lost || (active === placed && best !== placed)) {
    best.focus({ preventScroll: best === top });
    placed = best;
  }
}

/** Keeps Tab inside the dialog on top and the focus off the page's body: bound once at start-up. */
export function bindModals(): void {
  document.addEventListener("keydown", (e) => {
    const top = topDialog();
    if (top && e.key === "Tab") trapTab(e, top);
  });
  // A click on a dialog's text focuses its frame; a control that goes away while focused leaves
  // the body focused: the next drawing mends it, this mends it when nothing is drawn. It looks
  // once the focus has moved on (a task later: while it moves, as Tab moves it, the body has it).
  document.addEventListener("focusout", () =>
    setTimeout(() => {
      if (document.activeElement === document.body || !document.activeElement) settleModals();
    }, 0),
  );
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]):not([tabindex="-1"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Keeps Tab and Shift+Tab among the focusable elements inside `box`. */
export function trapTab(e: KeyboardEvent, box: Element): void {
  if (e.key !== "Tab") return;
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
  if (!items.length) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || !box.contains(at))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || !box.contains(at))) {
    e.preventDefault();
    first.focus();
  }
}
