// The game files: the check, downloads and repairs, and the update of the critical component,
// each followed through its progress events; the installation folder.
import { invoke } from "../bridge";
import { dispatch, getState, onAction } from "../store";
import { componentOutcome, downloadOutcome, filesView, mainAction, readUpdateInfo, speedText, clampPercent, type StatusPart } from "../rules/files";
import type { FilesState } from "../rules/state";
import { errorText, pickFolder } from "./dialogs";

const text = (t: string): StatusPart[] => [{ text: t }];

// Checks running now: while one runs, "verification-progress" moves the dialog's bar.
let checks = 0;
// Downloads started whose last report has not come yet. A cancelled download still sends its
// last report ("Download cancelled."); while a newer download runs, that report is the older
// one's and must not end the newer one.
let openRuns = 0;
// The version the running download installs; saved as the selected version once it is done.
let downloadVersion: string | null = null;
// Whether a component update is followed (a new one replaces the one before).
let followingComponent = false;

function setFiles(patch: Partial<FilesState>): void {
  dispatch({ type: "files/set", patch });
}

/**
 * Sets the status line and the bar for the current state (the main button follows it). With `keepStatus`
 * (right after a failure) the status line keeps its failure text.
 */
function showFilesState(keepStatus = false): void {
  const s = getState();
  const view = filesView(s.gameUpdate, { downloading: s.ui.isDownloading, repairing: s.ui.isRepairing });
  const patch: Partial<FilesState> = { speed: "", checked: true };
  if (view.status && !keepStatus) patch.status = view.status;
  if (view.bar !== null) patch.bar = view.bar;
  setFiles(patch);
}

/** Runs the game-files check, then draws the dialog (and, through the state, the play hub) from its result. */
export async function checkGameFiles(): Promise<void> {
  setFiles({ status: text("Checking for game updates..."), bar: 0, speed: "" });
  let failed = false;
  checks++;
  try {
    const reply = await invoke<unknown>("check_for_game_updates");
    const info = readUpdateInfo(reply);
    dispatch({ type: "gameUpdate/set", info });
    setFiles({ installPath: await invoke<string>("get_install_path") });
    dispatch({ type: "files/flags", flags: { gameFilesValidated: info.status === "upToDate" } });
  } catch (e) {
    failed = true;
    setFiles({ status: text(`Error: ${errorText(e)}`) });
    dispatch({ type: "files/flags", flags: { gameFilesValidated: false } });
    if (!getState().files.installPath) setFiles({ installPath: await invoke<string>("get_install_path").catch(() => "") });
  } finally {
    checks--;
  }
  showFilesState(failed);
}

async function onDownloadReport(p: { percentage?: unknown; status_text?: unknown; speed_mbs?: unknown } | null): Promise<void> {
  const t = typeof p?.status_text === "string" ? p.status_text : "";
  const outcome = downloadOutcome(t);
  if (outcome !== "progress" && openRuns > 0) {
    openRuns--;
    // The last report of an older, cancelled download: the running one goes on.
    if (openRuns > 0) return;
  } else if (openRuns > 1) {
    return;
  }
  if (!getState().ui.isDownloading) return;
  const patch: Partial<FilesState> = { status: text(t), speed: speedText(p?.speed_mbs) };
  if (typeof p?.percentage === "number") patch.bar = clampPercent(p.percentage);
  setFiles(patch);
  if (outcome === "done") {
    setFiles({ speed: "" });
    const version = downloadVersion ?? getState().gameUpdate.latestVersion;
    try {
      if (version) await invoke("save_selected_version", { version });
    } catch (e) {
      console.error("Failed to save the selected version:", e);
    }
    dispatch({ type: "files/flags", flags: { isDownloading: false } });
    await checkGameFiles();
  } else if (outcome === "ended") {
    setFiles({ speed: "" });
    dispatch({ type: "files/flags", flags: { isDownloading: false } });
    await checkGameFiles();
  }
}

async function startDownload(): Promise<void> {
  const s = getState();
  const info = s.gameUpdate;
  if (mainAction(info) !== "download") return;
  downloadVersion = info.latestVersion;
  dispatch({ type: "files/flags", flags: { isDownloading: true } });
  showFilesState(true);
  openRuns++;
  try {
    await invoke("start_download", { version: info.latestVersion, installPath: s.files.installPath, baseUrl: info.baseUrl });
  } catch (e) {
    openRuns = Math.max(0, openRuns - 1);
    setFiles({ status: text(`Download Error: ${errorText(e)}`) });
    dispatch({ type: "files/flags", flags: { isDownloading: false } });
    showFilesState(true);
  }
}

async function cancelDownload(): Promise<void> {
  try {
    await invoke("cancel_download");
  } catch (e) {
    console.error("Failed to cancel the download:", e);
    return;
  }
  dispatch({ type: "files/flags", flags: { isDownloading: false } });
  showFilesState();
}

function onComponentReport(p: { status_text?: unknown } | null): void {
  if (!followingComponent) return;
  const t = typeof p?.status_text === "string" ? p.status_text : "";
  setFiles({ status: text(t) });
  const outcome = componentOutcome(t);
  if (outcome === "done") {
    dispatch({ type: "files/flags", flags: { isRepairing: false } });
    void checkGameFiles();
  } else if (outcome === "failed") {
    dispatch({ type: "files/flags", flags: { isRepairing: false } });
    showFilesState(true);
  }
}

async function updateComponent(): Promise<void> {
  dispatch({ type: "files/flags", flags: { isRepairing: true } });
  showFilesState(true);
  followingComponent = true;
  try {
    await invoke("update_tgmod");
  } catch (e) {
    setFiles({ status: text(`Update Error: ${errorText(e)}`) });
    dispatch({ type: "files/flags", flags: { isRepairing: false } });
    showFilesState(true);
  }
}

/** The main button: cancel a running download, or start what the last check calls for. */
export async function onMainButton(): Promise<void> {
  const s = getState();
  if (!s.files.checked) return;
  if (s.ui.isDownloading) return cancelDownload();
  if (s.ui.isRepairing) return;
  const action = mainAction(s.gameUpdate);
  if (action === "component") return updateComponent();
  if (action === "download") return startDownload();
}

export async function browseInstallPath(): Promise<void> {
  const saved = getState().files.installPath;
  const picked = await pickFolder({ defaultPath: saved || undefined });
  if (!picked) return;
  setFiles({ installPath: picked });
  try {
    await invoke("save_install_path", { path: picked });
  } catch (e) {
    // The folder was not saved: the field and the launcher's own setting go back to the saved
    // one, so no download or check uses a folder that is not stored.
    setFiles({ installPath: saved });
    if (saved) await invoke("save_install_path", { path: saved }).catch(() => {});
    setFiles({ status: text(`Error: The install location could not be saved: ${errorText(e)}`) });
    return;
  }
  await checkGameFiles();
}

export function openFilesDialog(): void {
  setFiles({ open: true });
}

export function bindFiles(): void {
  onAction((a) => {
    if (a.type === "native/download-progress") void onDownloadReport(a.payload as never).catch((e) => console.error(e));
    else if (a.type === "native/tgmod-update-progress") onComponentReport(a.payload as never);
    else if (a.type === "native/verification-progress" && checks > 0) {
      const p = a.payload as { progress?: unknown; status_text?: unknown } | null;
      setFiles({ bar: clampPercent((Number(p?.progress) || 0) * 100), status: text("Verifying..."), speed: typeof p?.status_text === "string" ? p.status_text : "" });
    }
  });
}
