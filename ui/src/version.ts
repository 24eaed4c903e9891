// The launcher-version gate before every sign-in, the mandatory-update dialog, and the launcher's
// own updates: the start-up offer, the check before a queue join and the update dialog.
import { CircleAlert, Download, LoaderCircle, TriangleAlert } from "lucide";
import { invoke, process, updater, type Update } from "./bridge";
import { drawIcons, setButtonContent } from "./icons";
import { askQuestion, byId, errorText, show, showMessage } from "./helpers";
import { html, icon, render } from "./view";
import { nextProgress, startProgress, versionGate, type DownloadEvent, type VersionGateResult } from "./version-rules";

export type { VersionGateResult };
/** The sign-in's name for the gate's result. */
export type VersionCheck = Pick<VersionGateResult, "currentVersion" | "requiredVersion" | "message"> & Partial<VersionGateResult>;

const RESTART_DELAY_MS = 2_000;

// ---- the gate ----

/** The launcher's version against the backend's minimum. Never fails: a failed check lets the sign-in go on. */
export async function checkLauncherVersion(): Promise<VersionGateResult> {
  let current = "";
  try {
    const [version, requirements] = await Promise.all([invoke<string>("get_app_version"), invoke<unknown>("get_launcher_requirements")]);
    current = typeof version === "string" ? version : String(version);
    const minimum = (requirements as { minimum_version?: unknown } | null)?.minimum_version;
    console.log("Current launcher version: " + current);
    console.log("Minimum required version: " + String(minimum));
    if (typeof minimum !== "string") throw new Error("the backend gave no minimum_version");
    return versionGate(current, minimum);
  } catch (e) {
    console.error("Version check failed:", e);
    return { isValid: true, tooOld: false, currentVersion: current, requiredVersion: "", message: "" };
  }
}

// ---- the launcher update ----

/** Asks the updater for a newer launcher: the update, or null. Fails with the updater's error text. */
export async function findLauncherUpdate(): Promise<Update | null> {
  return updater.check();
}

/**
 * Downloads and installs the update, showing each step in the status line and the bar; resolves
 * true once installed. A failure shows "Update Error: " and its text and resolves false.
 */
async function installUpdate(update: Update, status: HTMLElement, bar: HTMLElement): Promise<boolean> {
  let p = startProgress();
  const report = () => {
    status.textContent = p.text;
    if (p.percent !== null) setWidth(bar, p.percent);
  };
  report();
  try {
    await update.downloadAndInstall((e) => {
      p = nextProgress(p, e as DownloadEvent, update.version);
      report();
    });
  } catch (e) {
    status.textContent = `Update Error: ${errorText(e)}`;
    return false;
  }
  return true;
}

export function restartApp(): Promise<void> {
  return process.relaunch();
}

function setWidth(el: HTMLElement, percent: number): void {
  el.style.width = `${Math.min(100, Math.max(0, percent))}%`;
}

// ---- the mandatory-update dialog ----

interface MandatoryView {
  current: string;
  required: string;
  message: string;
  button: "ready" | "checking" | "none" | "failed" | "hidden";
  progress: boolean;
}

function mandatoryTemplate(v: MandatoryView) {
  const label = {
    ready: [Download, "Check for Updates"],
    checking: [LoaderCircle, "Checking..."],
    none: [CircleAlert, "No Update Found"],
    failed: [CircleAlert, "Check Failed"],
    hidden: [Download, "Check for Updates"],
  }[v.button] as [typeof Download, string];
  return html`<div class="flex flex-col items-center gap-4 p-8 text-center">
    ${icon(TriangleAlert, "h-12 w-12 text-realm-red")}
    <h2 class="text-2xl font-bold text-realm-gold">Update Required</h2>
    <p class="break-words text-realm-text">${v.message}</p>
    <div class="grid w-full grid-cols-[auto_1fr] gap-x-4 gap-y-2 rounded-xl border border-white/10 bg-black/25 px-5 py-4 text-left text-sm">
      <span class="text-realm-text-dim">Current Version:</span>
      <span class="truncate text-right font-mono text-realm-red">${v.current}</span>
      <span class="text-realm-text-dim">Required Version:</span>
      <span class="truncate text-right font-mono text-realm-green">${v.required}</span>
    </div>
    <div id="mandatory-update-progress" class="flex w-full flex-col gap-2 ${v.progress ? "" : "hidden"}">
      <div class="progress-bar-bg"><div id="mandatory-update-progress-bar" class="progress-bar-fill" style="width: 0%"></div></div>
      <p id="mandatory-update-status" class="break-words text-sm text-realm-text-dim"></p>
    </div>
    <button id="check-updates-btn" type="button" class="btn btn-gold w-full ${v.button === "hidden" ? "hidden" : ""}" ?disabled=${v.button === "checking"}>
      ${icon(label[0], "h-5 w-5", v.button === "checking")}<span>${label[1]}</span>
    </button>
    <p class="text-xs text-realm-text-dim">You cannot log in until the launcher is updated.</p>
  </div>`;
}

/**
 * Builds the mandatory-update dialog anew and shows it; resolves once it is shown. It cannot be
 * closed: the player can only install the update or end the launcher. Takes the three texts, or
 * the gate's result.
 */
export async function showMandatoryUpdate(current: string | VersionCheck, required?: string, message?: string): Promise<void> {
  const texts =
    typeof current === "string"
      ? { current, required: required ?? "", message: message ?? "" }
      : { current: current.currentVersion, required: current.requiredVersion, message: current.message };
  document.getElementById("mandatory-update-dialog")?.remove();
  const dialog = document.createElement("dialog");
  dialog.id = "mandatory-update-dialog";
  dialog.className = "panel dialog-panel w-[30rem]";
  const view: MandatoryView = { ...texts, button: "ready", progress: false };
  const draw = () => render(mandatoryTemplate(view), dialog);
  draw();
  keepOpen(dialog, () => true);
  document.body.append(dialog);
  dialog.showModal();
  drawIcons();

  byId("check-updates-btn").addEventListener("click", async () => {
    if (view.button === "checking" || view.button === "hidden") return;
    view.button = "checking";
    draw();
    let update: Update | null;
    try {
      update = await findLauncherUpdate();
    } catch (e) {
      view.button = "failed";
      draw();
      await showMessage(`Update check failed: ${errorText(e)}`, { title: "Update Check Failed", kind: "error" }).catch(() => {});
      return;
    }
    if (!update) {
      view.button = "none";
      draw();
      await showMessage("No update was found. Please contact support if this persists.", { title: "No Update Available", kind: "error" }).catch(() => {});
      return;
    }
    view.button = "hidden";
    view.progress = true;
    draw();
    await runMandatoryUpdate(update, byId("mandatory-update-progress-bar"), byId("mandatory-update-status"));
  });
}

/** Downloads and installs the update inside the mandatory dialog, then restarts the launcher. */
export async function runMandatoryUpdate(update: Update, bar: HTMLElement, status: HTMLElement): Promise<void> {
  if (!(await installUpdate(update, status, bar))) return;
  status.textContent = "Update downloaded. Restarting...";
  setWidth(bar, 100);
  setTimeout(() => void restartApp().catch((e) => console.error("Restart failed:", e)), RESTART_DELAY_MS);
}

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
    if (locked() && dialog.isConnected) dialog.showModal();
  });
}

// ---- the update dialog ----

let updateDialogLocked = true;
let updateDialogBound = false;

/** The update dialog: downloads and installs the update, then offers "Restart Now". */
export async function showUpdateDialog(update: Update): Promise<void> {
  const dialog = byId<HTMLDialogElement>("update-dialog");
  const status = byId("update-status-text");
  const bar = byId("update-progress-bar");
  const button = byId<HTMLButtonElement>("update-install-button");
  if (!updateDialogBound) {
    updateDialogBound = true;
    keepOpen(dialog, () => updateDialogLocked);
    button.addEventListener("click", () => {
      button.disabled = true;
      setButtonContent(button, "refresh-cw", "Restarting...", true);
      void restartApp().catch((e) => console.error("Restart failed:", e));
    });
  }
  updateDialogLocked = true;
  button.disabled = false;
  setButtonContent(button, "refresh-cw", "Restart Now");
  show(button, false, "inline-flex");
  if (!dialog.open) dialog.showModal();
  if (!(await installUpdate(update, status, bar))) {
    updateDialogLocked = false;
    return;
  }
  status.textContent = "Update downloaded.";
  setWidth(bar, 100);
  show(button, true, "inline-flex");
  updateDialogLocked = false;
}

/** The start-up offer: asks whether to install an available update. Never fails. */
export async function offerLauncherUpdate(): Promise<void> {
  try {
    const update = await findLauncherUpdate();
    if (!update) return;
    const yes = await askQuestion(`Launcher v${update.version} is available. Update now?`, {
      title: "Update Available",
      kind: "info",
      yesLabel: "Update",
      noLabel: "Later",
    });
    if (yes) await showUpdateDialog(update);
  } catch (e) {
    console.error("Updater check failed:", e);
  }
}

/**
 * The launcher update check before a queue join; resolves true when the join may go on. An
 * available update is announced and its update dialog runs; a failed check is reported. In both
 * cases the join does not happen.
 */
export async function checkForLauncherUpdate(): Promise<boolean> {
  let update: Update | null;
  try {
    update = await findLauncherUpdate();
  } catch (e) {
    await showMessage(`Could not check for updates: ${errorText(e)}.`, { title: "Update Check Failed", kind: "error" }).catch(() => {});
    return false;
  }
  if (!update) return true;
  await showMessage("A launcher update is required.", { title: "Update Required", kind: "info" }).catch(() => {});
  await showUpdateDialog(update);
  return false;
}
