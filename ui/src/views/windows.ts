// The frame of the large windows built on demand (loadout, settings): a blurred backdrop over the
// whole page holding one container with a title and a round close button. The close button, a
// click on the backdrop outside the container and Escape close it; while it is open the focus
// stays inside it. The window clips its body to a plain rectangle inside its rounded border,
// which the body's content keeps off: a clip of rounded corners around the body's scrolling area
// (a layer of its own) would cost the compositor a program of its own to build (loadout.ts).
import { X } from "lucide";
import { dispatch, getState, type State } from "../store";
import { byId, html, icon, nothing, render, trapTab } from "../view";
import { dialogOpen } from "../modal";

const WINDOWS = {
  loadout: { id: "loadout-modal-backdrop", title: "Customize Loadout" },
  settings: { id: "settings-modal-backdrop", title: "Game Settings" },
} as const;

function close(): void {
  const w = getState().window;
  if (w) dispatch({ type: "window/close", window: w });
}

function onBackdropClick(e: MouseEvent): void {
  const backdrop = e.currentTarget as HTMLElement;
  const target = e.target as Element | null;
  if (target === backdrop || target?.closest(".modal-close")) close();
}

export function bindWindows(): void {
  document.addEventListener("keydown", (e) => {
    // A dialog over the window has the keys (Escape closes the dialog, not the window).
    if (!getState().window || dialogOpen()) return;
    if (e.key === "Escape") close();
    else {
      const box = document.querySelector(".modal-window");
      if (box) trapTab(e, box);
    }
  });
}

let focusedWindow: string | null = null;
// The element that had the focus when the window opened.
let opener: HTMLElement | null = null;

export function renderWindows(s: State, body: unknown): void {
  const w = s.window ? WINDOWS[s.window] : null;
  render(
    w && body
      ? html`<div
          id=${w.id}
          class="modal-backdrop fixed inset-0 z-50 flex items-center justify-center bg-realm-purple-darker/80"
          @click=${onBackdropClick}
        >
          <div
            class="modal-window relative flex h-[80vh] max-h-[900px] w-[80vw] max-w-[1400px] flex-col rounded-2xl border border-realm-purple-light/60 bg-linear-to-br from-realm-purple-dark via-realm-purple-dark to-realm-purple-mid shadow-2xl shadow-black/60"
            role="dialog"
            aria-modal="true"
            aria-label=${w.title}
            tabindex="-1"
          >
            <header class="flex shrink-0 items-center justify-between border-b border-white/10 px-6 py-4">
              <h2 class="text-2xl font-bold text-realm-gold">${w.title}</h2>
              <button type="button" class="modal-close flex h-9 w-9 items-center justify-center rounded-full bg-realm-red text-realm-text transition hover:brightness-110" aria-label="Close">
                ${icon(X, "h-5 w-5")}
              </button>
            </header>
            <div class="flex min-h-0 flex-1 flex-col overflow-hidden">${body}</div>
          </div>
        </div>`
      : nothing,
    byId("windows"),
  );
  // The page behind an open window rests, blurred, as behind a dialog (modal.ts, after the drawing).
  // A window that opens takes the focus, and gives it back to the control that had it (the one
  // that opened it) when it closes; the page behind is no longer inert by then (shell.ts).
  const open = w ? w.id : null;
  if (open !== focusedWindow) {
    if (!focusedWindow) opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    focusedWindow = open;
    // An opening window's first action takes the focus (modal.ts, after the drawing).
    if (!open) {
      if (opener?.isConnected) opener.focus();
      opener = null;
    }
  }
}
