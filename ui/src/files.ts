// The game-files dialog: the installation folder, the game-files check, downloads and repairs,
// and the update of the critical component, each followed through its progress events.
import { CircleCheck, Download, Hammer, LoaderCircle, Wrench, X, type IconNode } from "lucide";
import { invoke, type UnlistenFn } from "./bridge";
import { byId, errorText, listenEvent, pickFolder } from "./helpers";
import { state } from "./state";
import { html, icon, render, type TemplateResult } from "./view";
import { renderPlayHub } from "./playhub";
import {
  clampPercent,
  componentOutcome,
  downloadOutcome,
  filesView,
  mainAction,
  readUpdateInfo,
  speedText,
  type ButtonIcon,
  type ButtonLook,
  type StatusPart,
} from "./files-rules";

interface DownloadProgressPayload {
  percentage: number | null;
  status_text: string;
  speed_mbs: number | null;
}

interface VerificationProgressPayload {
  progress: number;
  status_text: string;
}

const ICONS: Record<ButtonIcon, IconNode> = {
  "check-circle": CircleCheck,
  download: Download,
  wrench: Wrench,
  tool: Hammer,
  x: X,
  loader: LoaderCircle,
};

const LOOKS: Record<ButtonLook, string> = { gold: "btn-gold", green: "btn-green", red: "btn-red", outline: "btn-outline" };

const PART_CLASSES: Record<NonNullable<StatusPart["look"]>, string> = {
  good: "font-mono text-realm-green",
  bad: "font-mono text-realm-red",
  warn: "font-bold text-yellow-400",
  "strong-bad": "font-bold text-realm-red",
};

let stopDownloadListener: UnlistenFn | null = null;
let stopComponentListener: UnlistenFn | null = null;
// Downloads started whose last report has not come yet. A cancelled download still sends its
// last report ("Download cancelled."); while a newer download runs, that report is the older
// one's and must not end the newer one.
let openRuns = 0;
// The version the running download installs; saved as the selected version once it is done.
let downloadVersion: string | null = null;

// ---- drawing ----

function setStatus(content: string | TemplateResult): void {
  render(content, byId("download-status"));
}

function setSpeed(text: string): void {
  render(text, byId("download-speed"));
}

function setBar(percent: number): void {
  byId("download-progress-bar").style.width = `${clampPercent(percent)}%`;
}

function statusTemplate(parts: StatusPart[]): TemplateResult {
  return html`${parts.map((p) => (p.look ? html`<span class=${PART_CLASSES[p.look]}>${p.text}</span>` : html`${p.text}`))}`;
}

function drawButton(label: string, iconName: ButtonIcon, look: ButtonLook, disabled: boolean): void {
  const button = byId<HTMLButtonElement>("verify-files-button");
  button.className = `btn ${LOOKS[look]} w-full`;
  button.disabled = disabled;
  render(html`${icon(ICONS[iconName], "h-5 w-5", iconName === "loader")}<span>${label}</span>`, button);
}

function setBusyControls(): void {
  const busy = state.ui.isDownloading || state.ui.isRepairing;
  byId<HTMLButtonElement>("browse-install-path").disabled = busy;
  byId<HTMLButtonElement>("recheck-files-button").disabled = busy;
}

/**
 * Draws the status line, the bar and the main button for the current state. With `keepStatus`
 * (right after a failure) the status line keeps its failure text.
 */
export function renderFilesDialog(keepStatus = false): void {
  setSpeed("");
  const view = filesView(state.gameUpdate, { downloading: state.ui.isDownloading, repairing: state.ui.isRepairing });
  if (view.status && !keepStatus) setStatus(statusTemplate(view.status));
  if (view.bar !== null) setBar(view.bar);
  drawButton(view.button.label, view.button.icon, view.button.look, view.button.disabled);
  setBusyControls();
}

// ---- the check ----

/** Runs the game-files check, then draws the dialog and the play hub from its result. */
export async function checkGameFiles(): Promise<void> {
  setStatus("Checking for game updates...");
  setBar(0);
  setSpeed("");
  let stop: UnlistenFn | null = null;
  let failed = false;
  try {
    stop = await listenEvent<VerificationProgressPayload>("verification-progress", (p) => {
      setBar((Number(p?.progress) || 0) * 100);
      setStatus("Verifying...");
      setSpeed(typeof p?.status_text === "string" ? p.status_text : "");
    });
    const reply = await invoke<unknown>("check_for_game_updates");
    state.gameUpdate = readUpdateInfo(reply);
    byId<HTMLInputElement>("install-path").value = await invoke<string>("get_install_path");
    state.ui.gameFilesValidated = state.gameUpdate.status === "upToDate";
  } catch (e) {
    failed = true;
    setStatus(`Error: ${errorText(e)}`);
    state.ui.gameFilesValidated = false;
    const field = byId<HTMLInputElement>("install-path");
    if (!field.value) field.value = await invoke<string>("get_install_path").catch(() => "");
  } finally {
    stop?.();
  }
  renderFilesDialog(failed);
  renderPlayHub();
}

// ---- downloads ----

/** Follows "download-progress" for the running download. */
export async function followDownload(): Promise<void> {
  stopDownloadListener?.();
  stopDownloadListener = null;
  stopDownloadListener = await listenEvent<DownloadProgressPayload>("download-progress", (p) => void onDownloadReport(p));
}

async function onDownloadReport(p: DownloadProgressPayload): Promise<void> {
  const text = typeof p?.status_text === "string" ? p.status_text : "";
  const outcome = downloadOutcome(text);
  if (outcome !== "progress" && openRuns > 0) {
    openRuns--;
    // The last report of an older, cancelled download: the running one goes on.
    if (openRuns > 0) return;
  } else if (openRuns > 1) {
    return;
  }
  if (!state.ui.isDownloading) return;
  if (typeof p.percentage === "number") setBar(p.percentage);
  setStatus(text);
  setSpeed(speedText(p.speed_mbs));
  if (outcome === "done") {
    setSpeed("");
    const version = downloadVersion ?? state.gameUpdate.latestVersion;
    try {
      if (version) await invoke("save_selected_version", { version });
    } catch (e) {
      console.error("Failed to save the selected version:", e);
    }
    state.ui.isDownloading = false;
    await checkGameFiles();
  } else if (outcome === "ended") {
    setSpeed("");
    state.ui.isDownloading = false;
    await checkGameFiles();
  }
}

async function startDownload(): Promise<void> {
  const info = state.gameUpdate;
  if (mainAction(info) !== "download") return;
  downloadVersion = info.latestVersion;
  state.ui.isDownloading = true;
  renderFilesDialog(true);
  await followDownload();
  openRuns++;
  try {
    await invoke("start_download", {
      version: info.latestVersion,
      installPath: byId<HTMLInputElement>("install-path").value,
      baseUrl: info.baseUrl,
    });
  } catch (e) {
    openRuns = Math.max(0, openRuns - 1);
    setStatus(`Download Error: ${errorText(e)}`);
    state.ui.isDownloading = false;
    renderFilesDialog(true);
  }
}

async function cancelDownload(): Promise<void> {
  try {
    await invoke("cancel_download");
  } catch (e) {
    console.error("Failed to cancel the download:", e);
    return;
  }
  state.ui.isDownloading = false;
  renderFilesDialog();
}

// ---- the component ----

/** Follows "tgmod-update-progress" for the running component update. */
export async function followComponentUpdate(): Promise<void> {
  stopComponentListener?.();
  stopComponentListener = null;
  stopComponentListener = await listenEvent<{ status_text: string }>("tgmod-update-progress", (p) => {
    const text = typeof p?.status_text === "string" ? p.status_text : "";
    setStatus(text);
    const outcome = componentOutcome(text);
    if (outcome === "done") {
      state.ui.isRepairing = false;
      void checkGameFiles();
    } else if (outcome === "failed") {
      state.ui.isRepairing = false;
      renderFilesDialog(true);
    }
  });
}

async function updateComponent(): Promise<void> {
  state.ui.isRepairing = true;
  renderFilesDialog(true);
  await followComponentUpdate();
  try {
    await invoke("update_tgmod");
  } catch (e) {
    setStatus(`Update Error: ${errorText(e)}`);
    state.ui.isRepairing = false;
    renderFilesDialog(true);
  }
}

async function onMainButton(): Promise<void> {
  if (state.ui.isDownloading) return cancelDownload();
  if (state.ui.isRepairing) return;
  const action = mainAction(state.gameUpdate);
  if (action === "component") return updateComponent();
  if (action === "download") return startDownload();
}

// ---- the folder ----

async function browseInstallPath(): Promise<void> {
  const field = byId<HTMLInputElement>("install-path");
  const saved = field.value;
  const picked = await pickFolder({ defaultPath: saved || undefined });
  if (!picked) return;
  field.value = picked;
  try {
    await invoke("save_install_path", { path: picked });
  } catch (e) {
    // The folder was not saved: the field and the launcher's own setting go back to the saved
    // one, so no download or check uses a folder that is not stored.
    field.value = saved;
    if (saved) await invoke("save_install_path", { path: saved }).catch(() => {});
    setStatus(`Error: The install location could not be saved: ${errorText(e)}`);
    return;
  }
  await checkGameFiles();
}

// ---- reactions ----

export function openFilesDialog(): void {
  const d = byId<HTMLDialogElement>("game-files-dialog");
  if (!d.open) d.showModal();
}

export function bindGameFiles(): void {
  drawButton("Verify / Download", "download", "gold", true);
  byId("manage-files-button").addEventListener("click", openFilesDialog);
  byId("close-game-files-button").addEventListener("click", () => byId<HTMLDialogElement>("game-files-dialog").close());
  byId("recheck-files-button").addEventListener("click", () => void checkGameFiles());
  byId("browse-install-path").addEventListener("click", () => void browseInstallPath().catch((e) => console.error("Browse failed:", e)));
  byId("verify-files-button").addEventListener("click", () => void onMainButton().catch((e) => console.error(e)));
}

