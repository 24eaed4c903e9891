// The game files: the check, downloads and repairs, and the update of the critical component,
// each followed through its progress events (the reducers take them); the installation folder.
import { invoke } from "../bridge";
import { dispatch, getState, type State } from "../store";
import type { Session } from "../session";
import { componentOutcome, mainAction, readUpdateInfo, type StatusPart } from "../rules/files";
import { readPath } from "../rules/decode";
import type { Action } from "../actions";
import type { FilesState } from "../rules/state";
import { errorText, pickFolder } from "./dialogs";

const text = (t: string): StatusPart[] => [{ text: t }];

function setFiles(session: Session, patch: Partial<FilesState>): void {
  session.dispatch({ type: "files/set", patch });
}

/** Runs the game-files check, then draws the dialog (and, through the state, the play hub) from its result. */
export async function checkGameFiles(session: Session): Promise<void> {
  setFiles(session, { status: text("Checking for game updates..."), bar: 0, speed: "" });
  let failed = false;
  session.dispatch({ type: "files/checking", delta: 1 });
  try {
    const reply = await session.call<unknown>("check_for_game_updates");
    const info = readUpdateInfo(reply);
    session.dispatch({ type: "gameUpdate/set", info });
    setFiles(session, { installPath: readPath(await session.call<unknown>("get_install_path")) });
    session.dispatch({ type: "files/flags", flags: { gameFilesValidated: info.status === "upToDate" } });
  } catch (e) {
    failed = true;
    setFiles(session, { status: text(`Error: ${errorText(e)}`) });
    session.dispatch({ type: "files/flags", flags: { gameFilesValidated: false } });
    if (!getState().files.installPath) setFiles(session, { installPath: readPath(await session.call<unknown>("get_install_path").catch(() => "")) });
  } finally {
    session.dispatch({ type: "files/checking", delta: -1 });
  }
  session.dispatch({ type: "files/show", keepStatus: failed });
}

/** The follow-up of a download whose last report came: a finished one is saved as the selected version; then the check. */
async function finishDownload(session: Session, outcome: "done" | "ended", version: string | null): Promise<void> {
  if (outcome === "done") {
    try {
      if (version) await session.call("save_selected_version", { version });
    } catch (e) {
      console.error("Failed to save the selected version:", e);
    }
  }
  session.dispatch({ type: "files/flags", flags: { isDownloading: false } });
  await checkGameFiles(session);
}

async function startDownload(session: Session): Promise<void> {
  const s = getState();
  const info = s.gameUpdate;
  if (mainAction(info) !== "download") return;
  session.dispatch({ type: "files/downloadStarted", version: info.latestVersion });
  try {
    await invoke("start_download", { version: info.latestVersion, installPath: s.files.installPath, baseUrl: info.baseUrl });
  } catch (e) {
    // Counted whether or not the sign-in goes on: the download never ran.
    dispatch({ type: "files/downloadFailed", text: `Download Error: ${errorText(e)}` });
  }
}

async function cancelDownload(session: Session): Promise<void> {
  try {
    await session.call("cancel_download");
  } catch (e) {
    console.error("Failed to cancel the download:", e);
    return;
  }
  session.dispatch({ type: "files/flags", flags: { isDownloading: false } });
  session.dispatch({ type: "files/show", keepStatus: false });
}

async function updateComponent(session: Session): Promise<void> {
  session.dispatch({ type: "files/componentStarted" });
  try {
    await session.call("update_tgmod");
  } catch (e) {
    setFiles(session, { status: text(`Update Error: ${errorText(e)}`) });
    session.dispatch({ type: "files/flags", flags: { isRepairing: false } });
    session.dispatch({ type: "files/show", keepStatus: true });
  }
}

/** The main button: cancel a running download, or start what the last check calls for. */
export async function onMainButton(session: Session): Promise<void> {
  const s = getState();
  if (!s.files.checked) return;
  if (s.ui.isDownloading) return cancelDownload(session);
  if (s.ui.isRepairing) return;
  const action = mainAction(s.gameUpdate);
  if (action === "component") return updateComponent(session);
  if (action === "download") return startDownload(session);
}

export async function browseInstallPath(session: Session): Promise<void> {
  const saved = getState().files.installPath;
  const picked = await pickFolder({ defaultPath: saved || undefined });
  if (!picked) return;
  setFiles(session, { installPath: picked });
  try {
    await session.call("save_install_path", { path: picked });
  } catch (e) {
    // The folder was not saved: the field and the launcher's own setting go back to the saved
    // one, so no download or check uses a folder that is not stored.
    setFiles(session, { installPath: saved });
    if (saved) await session.call("save_install_path", { path: saved }).catch(() => {});
    setFiles(session, { status: text(`Error: The install location could not be saved: ${errorText(e)}`) });
    return;
  }
  await checkGameFiles(session);
}

export function openFilesDialog(): void {
  dispatch({ type: "files/set", patch: { open: true } });
}

/** What the reports of a download or a component update leave due: the follow-up and the next check. */
export function followFiles(session: Session | null, a: Action, after: State): void {
  if (!session) return;
  if (a.type === "native/download-progress" && after.files.finished) {
    const outcome = after.files.finished;
    dispatch({ type: "files/finishing" });
    void finishDownload(session, outcome, after.files.downloadVersion ?? after.gameUpdate.latestVersion).catch((e) => console.error(e));
  } else if (a.type === "native/tgmod-update-progress" && after.files.followingComponent && componentOutcome(a.report.status_text) === "done") {
    void checkGameFiles(session).catch((e) => console.error(e));
  }
}
