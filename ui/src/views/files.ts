// The game-files dialog: the installation folder, the check's status line, the bar, the speed
// line and the main button, drawn from the last check and what runs now.
import { CircleCheck, Download, Folder, Hammer, HardDrive, LoaderCircle, RefreshCw, Wrench, X, type IconNode } from "lucide";
import { dispatch, getState, type State } from "../store";
import { filesView, type ButtonIcon, type ButtonLook, type StatusPart } from "../rules/files";
import { byId, guard, html, icon, render, syncDialog } from "../view";

const ICONS: Record<ButtonIcon, IconNode> = { "check-circle": CircleCheck, download: Download, wrench: Wrench, tool: Hammer, x: X, loader: LoaderCircle };
const LOOKS: Record<ButtonLook, string> = { gold: "btn-gold", green: "btn-green", red: "btn-red", outline: "btn-outline" };
const PART_CLASSES: Record<NonNullable<StatusPart["look"]>, string> = {
  good: "font-mono text-realm-green",
  bad: "font-mono text-realm-red",
  warn: "font-bold text-yellow-400",
  "strong-bad": "font-bold text-realm-red",
};

function statusTemplate(parts: StatusPart[]) {
  return html`${parts.map((p) => (p.look ? html`<span class=${PART_CLASSES[p.look]}>${p.text}</span>` : html`${p.text}`))}`;
}

export function bindFilesDialog(): void {
  byId<HTMLDialogElement>("game-files-dialog").addEventListener("close", () => {
    if (getState().files.open) dispatch({ type: "files/close" });
  });
}

export function renderFilesDialog(s: State): void {
  const dialog = byId<HTMLDialogElement>("game-files-dialog");
  render(guard([s.files, s.ui.isDownloading, s.ui.isRepairing, s.gameUpdate], () => filesTemplate(s)), dialog);
  syncDialog(dialog, s.files.open);
}

function filesTemplate(s: State) {
  const f = s.files;
  const busy = s.ui.isDownloading || s.ui.isRepairing;
  const button = f.checked
    ? filesView(s.gameUpdate, { downloading: s.ui.isDownloading, repairing: s.ui.isRepairing }).button
    : { label: "Verify / Download", icon: "download" as ButtonIcon, look: "gold" as ButtonLook, disabled: true };
  return html`<div class="flex flex-col gap-5 p-6">
      <div class="flex items-center justify-between gap-3">
        <h2 id="game-files-title" class="flex items-center gap-2 text-xl font-bold text-realm-gold">${icon(HardDrive, "h-5 w-5")}Game Files Manager</h2>
        <button
          id="close-game-files-button"
          type="button"
          class="flex h-8 w-8 shrink-0 cursor-pointer items-center justify-center rounded-full text-2xl leading-none text-realm-text-dim hover:bg-white/10 hover:text-realm-text"
          aria-label="Close"
          @click=${() => dispatch({ type: "files/close" })}
        >
          ×
        </button>
      </div>
      <div class="flex flex-col gap-2">
        <label for="install-path" class="text-xs font-semibold uppercase tracking-wider text-realm-text-dim">Install Location</label>
        <div class="flex items-center gap-2">
          <input id="install-path" type="text" readonly class="field min-w-0 flex-1 truncate py-2 font-mono text-xs" .value=${f.installPath} />
          <button id="recheck-files-button" type="button" class="btn btn-outline btn-sm shrink-0" ?disabled=${busy} @click=${() => dispatch({ type: "files/recheck" })}>
            ${icon(RefreshCw)}<span>Recheck</span>
          </button>
          <button id="browse-install-path" type="button" class="btn btn-outline btn-sm shrink-0" ?disabled=${busy} @click=${() => dispatch({ type: "files/browse" })}>
            ${icon(Folder)}<span>Browse</span>
          </button>
        </div>
      </div>
      <div class="flex flex-col gap-2">
        <p id="download-status" class="min-h-[1.25rem] wrap-anywhere text-sm text-realm-text">${statusTemplate(f.status)}</p>
        <div class="progress-bar-bg"><div id="download-progress-bar" class="progress-bar-fill" style="width: ${f.bar}%"></div></div>
        <p id="download-speed" class="min-h-[1rem] truncate font-mono text-xs text-realm-text-dim">${f.speed}</p>
      </div>
      <button id="verify-files-button" type="button" data-first-action class="btn ${LOOKS[button.look]} w-full" ?disabled=${button.disabled} @click=${() => dispatch({ type: "files/main" })}>
        ${icon(ICONS[button.icon], "h-5 w-5", button.icon === "loader")}<span>${button.label}</span>
      </button>
    </div>`;
}
