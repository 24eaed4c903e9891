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
}

