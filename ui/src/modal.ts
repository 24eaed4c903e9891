// The large windows built on demand (loadout, settings): a blurred backdrop over the whole page
// holding one container with a title and a round close button. One window per id; the close
// button, a click on the backdrop outside the container and Escape close it.
import { X } from "lucide";
import { html, icon, render, type TemplateResult } from "./view";

export interface ModalOptions {
  /** The backdrop's id. */
  id: string;
  title: string;
  body: TemplateResult;
  /** Every other click inside the window. */
  onClick?: (event: MouseEvent) => void;
  /** Runs once when the window goes, whichever way it is closed. */
  onClose?: () => void;
}

interface Open {
  backdrop: HTMLElement;
  onKey: (e: KeyboardEvent) => void;
  onClose?: () => void;
}

const open = new Map<string, Open>();

/** Builds the window and shows it; a window of the same id that is still there goes first. */
export function openModal(o: ModalOptions): HTMLElement {
  closeModal(o.id);
  const backdrop = document.createElement("div");
  backdrop.id = o.id;
  backdrop.className = "modal-backdrop fixed inset-0 z-50 flex items-center justify-center bg-realm-purple-darker/80 backdrop-blur-sm";
  render(
    html`<div
      class="modal-window relative flex h-[80vh] max-h-[900px] w-[80vw] max-w-[1400px] flex-col overflow-hidden rounded-2xl border border-realm-purple-light/60 bg-linear-to-br from-realm-purple-dark via-realm-purple-dark to-realm-purple-mid shadow-2xl shadow-black/60"
      role="dialog"
      aria-modal="true"
      aria-label=${o.title}
    >
      <header class="flex shrink-0 items-center justify-between border-b border-white/10 px-6 py-4">
        <h2 class="text-2xl font-bold text-realm-gold">${o.title}</h2>
        <button type="button" class="modal-close flex h-9 w-9 items-center justify-center rounded-full bg-realm-red text-realm-text transition hover:brightness-110" aria-label="Close">
          ${icon(X, "h-5 w-5")}
        </button>
      </header>
      ${o.body}
    </div>`,
    backdrop,
  );
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") closeModal(o.id);
  };
  backdrop.addEventListener("click", (e) => {
    const target = e.target as Element | null;
    if (target === backdrop || target?.closest(".modal-close")) {
      closeModal(o.id);
      return;
    }
    o.onClick?.(e);
  });
  document.addEventListener("keydown", onKey);
  open.set(o.id, { backdrop, onKey, onClose: o.onClose });
  document.body.append(backdrop);
  return backdrop;
}

/** Removes the window and its Escape reaction; nothing happens when it is not open. */
export function closeModal(id: string): void {
  const w = open.get(id);
  document.getElementById(id)?.remove();
  if (!w) return;
  open.delete(id);
  document.removeEventListener("keydown", w.onKey);
  w.backdrop.remove();
  w.onClose?.();
}

/** Removes every window built on demand (a sign-in that ends takes them with it). */
export function closeAllModals(): void {
  for (const id of [...open.keys()]) closeModal(id);
}

export function isModalOpen(id: string): boolean {
  return open.has(id);
}
