// The launcher's update dialogs: the update dialog (download, install, "Restart Now"; Escape
// only once the download ended) and the mandatory-update dialog, built anew at each showing,
// which nothing closes.
import { CircleAlert, Download, LoaderCircle, RefreshCw, Rocket, TriangleAlert } from "lucide";
import { dispatch, getState, type State } from "../store";
import type { MandatoryState } from "../rules/state";
import { byId, guard, html, icon, render, showModal, syncDialog, type IconNode } from "../view";

// A modal dialog that Escape must not close while `locked()` says so.
function keepOpen(dialog: HTMLDialogElement, locked: () => boolean): void {
  dialog.addEventListener("cancel", (e) => {
    if (locked()) e.preventDefault();
  });
  dialog.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && locked()) e.preventDefault();
  });
  // Some engines close on a repeated Escape even when cancel is refused: open it again.
  dialog.addEventListener("close", () => {
    if (locked() && dialog.isConnected) showModal(dialog);
  });
}

export function bindUpdateDialog(): void {
  const d = byId<HTMLDialogElement>("update-dialog");
  keepOpen(d, () => getState().update.open && !getState().update.closable);
  d.addEventListener("close", () => {
    if (getState().update.open && getState().update.closable) dispatch({ type: "update/set", patch: { open: false } });
  });
}

function renderUpdateDialog(s: State): void {
  const u = s.update;
  const d = byId<HTMLDialogElement>("update-dialog");
  render(
    guard([u], () => html`<div class="flex flex-col items-center gap-4 p-8 text-center">
      ${icon(Rocket, "h-12 w-12 text-realm-gold")}
      <h2 id="update-dialog-title" class="text-2xl font-bold text-realm-gold">Launcher Update</h2>
      <p id="update-status-text" class="min-h-[1.25rem] w-full wrap-anywhere text-sm text-realm-text">${u.status}</p>
      <div class="progress-bar-bg"><div id="update-progress-bar" class="progress-bar-fill" style="width: ${Math.min(100, Math.max(0, u.bar))}%"></div></div>
      <button
        id="update-install-button"
        type="button"
        class="btn btn-green ${u.restart === "hidden" ? "hidden" : "inline-flex"}"
        ?disabled=${u.restart === "restarting"}
        @click=${() => dispatch({ type: "update/restart" })}
      >
        ${u.restart === "restarting" ? icon(RefreshCw, "h-5 w-5", true) : icon(RefreshCw, "h-5 w-5")}<span>${u.restart === "restarting" ? "Restarting..." : "Restart Now"}</span>
      </button>
    </div>`),
    d,
  );
  syncDialog(d, u.open);
}

const MANDATORY_BUTTONS: Record<MandatoryState["button"], [IconNode, string]> = {
  ready: [Download, "Check for Updates"],
  checking: [LoaderCircle, "Checking..."],
  none: [CircleAlert, "No Update Found"],
  failed: [CircleAlert, "Check Failed"],
  hidden: [Download, "Check for Updates"],
};

let mandatoryShown = 0;

function renderMandatory(s: State): void {
  const m = s.mandatory;
  if (!m) return;
  let dialog = document.getElementById("mandatory-update-dialog") as HTMLDialogElement | null;
  if (m.shown !== mandatoryShown) {
    mandatoryShown = m.shown;
    dialog?.remove();
    dialog = document.createElement("dialog");
    dialog.id = "mandatory-update-dialog";
    dialog.className = "panel dialog-panel w-[30rem]";
    dialog.tabIndex = -1;
    keepOpen(dialog, () => true);
    document.body.append(dialog);
  }
  if (!dialog) return;
  const [node, label] = MANDATORY_BUTTONS[m.button];
  render(
    guard([m], () => html`<div class="flex flex-col items-center gap-4 p-8 text-center">
      ${icon(TriangleAlert, "h-12 w-12 text-realm-red")}
      <h2 class="text-2xl font-bold text-realm-gold">Update Required</h2>
      <p class="wrap-anywhere text-realm-text">${m.message}</p>
      <div class="grid w-full grid-cols-[auto_1fr] gap-x-4 gap-y-2 rounded-xl border border-white/10 bg-black/25 px-5 py-4 text-left text-sm">
        <span class="text-realm-text-dim">Current Version:</span>
        <span class="truncate text-right font-mono text-realm-red">${m.current}</span>
        <span class="text-realm-text-dim">Required Version:</span>
        <span class="truncate text-right font-mono text-realm-green">${m.required}</span>
      </div>
      <div id="mandatory-update-progress" class="flex w-full flex-col gap-2 ${m.progress ? "" : "hidden"}">
        <div class="progress-bar-bg"><div id="mandatory-update-progress-bar" class="progress-bar-fill" style="width: ${Math.min(100, Math.max(0, m.bar))}%"></div></div>
        <p id="mandatory-update-status" class="wrap-anywhere text-sm text-realm-text-dim">${m.status}</p>
      </div>
      <button
        id="check-updates-btn"
        type="button"
        class="btn btn-gold w-full ${m.button === "hidden" ? "hidden" : ""}"
        ?disabled=${m.button === "checking"}
        @click=${() => dispatch({ type: "mandatory/check" })}
      >
        ${icon(node, "h-5 w-5", m.button === "checking")}<span>${label}</span>
      </button>
      <p class="text-xs text-realm-text-dim">You cannot log in until the launcher is updated.</p>
    </div>`),
    dialog,
  );
  showModal(dialog);
}

export function renderUpdates(s: State): void {
  renderUpdateDialog(s);
  renderMandatory(s);
}
