// The launcher-version gate before every sign-in, the mandatory-update dialog, and the launcher's
// own updates: the start-up offer, the check before a queue join and the update dialog.
import { invoke, process, updater, type Update } from "../bridge";
import { dispatch, drawn, getState } from "../store";
import { nextProgress, startProgress, versionGate, type DownloadEvent, type VersionGateResult } from "../rules/version";
import { askQuestion, errorText, showMessage } from "./dialogs";
import type { Page } from "../session";

export type { VersionGateResult };

const RESTART_DELAY_MS = 2_000;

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

/** Asks the updater for a newer launcher: the update, or null. Fails with the updater's error text. */
function findLauncherUpdate(): Promise<Update | null> {
  return updater.check();
}

function restartApp(): Promise<void> {
  return process.relaunch();
}

type Report = { text: string; bar: number | null };

/**
 * Shows each step of a download on screen for at least one frame, in order: the page draws once
 * per frame, and the steps of a fast download would otherwise pass unseen. Reports of the
 * percentage that pile up meanwhile give way to the newest.
 */
function stepByStep(show: (r: Report) => void): { report: (r: Report) => void; shown: () => Promise<void> } {
  const waiting: Report[] = [];
  let pumping: Promise<void> | null = null;
  const pump = async () => {
    while (waiting.length) {
      show(waiting.shift()!);
      await drawn();
    }
    pumping = null;
  };
  return {
    report(r) {
      const last = waiting[waiting.length - 1];
      if (last && last.text.startsWith("Downloading... (") && r.text.startsWith("Downloading... (")) waiting[waiting.length - 1] = r;
      else waiting.push(r);
      pumping ??= pump();
    },
    shown: () => pumping ?? Promise.resolve(),
  };
}

/**
 * Downloads and installs the update, reporting each step's text and bar; resolves true once
 * installed and every step was shown. A failure reports "Update Error: " and its text and
 * resolves false.
 */
async function installUpdate(update: Update, show: (text: string, bar: number | null) => void): Promise<boolean> {
  const steps = stepByStep((r) => show(r.text, r.bar));
  let p = startProgress();
  steps.report({ text: p.text, bar: p.percent });
  let ok = true;
  try {
    await update.downloadAndInstall((e) => {
      p = nextProgress(p, e as DownloadEvent, update.version);
      steps.report({ text: p.text, bar: p.percent });
    });
  } catch (e) {
    steps.report({ text: `Update Error: ${errorText(e)}`, bar: null });
    ok = false;
  }
  await steps.shown();
  return ok;
}

// ---- the mandatory-update dialog ----

/** Shows the mandatory-update dialog, built anew. It cannot be closed. */
export function showMandatoryUpdate(texts: { currentVersion: string; requiredVersion: string; message: string }): void {
  dispatch({ type: "mandatory/show", current: texts.currentVersion, required: texts.requiredVersion, message: texts.message });
}

/** "Check for Updates" in the mandatory dialog. */
export async function checkFromMandatory(page: Page): Promise<void> {
  const m = getState().mandatory;
  if (!m || m.button === "checking" || m.button === "hidden") return;
  dispatch({ type: "mandatory/set", patch: { button: "checking" } });
  let update: Update | null;
  try {
    update = await findLauncherUpdate();
  } catch (e) {
    dispatch({ type: "mandatory/set", patch: { button: "failed" } });
    await showMessage(`Update check failed: ${errorText(e)}`, { title: "Update Check Failed", kind: "error" }).catch(() => {});
    return;
  }
  if (!update) {
    dispatch({ type: "mandatory/set", patch: { button: "none" } });
    await showMessage("No update was found. Please contact support if this persists.", { title: "No Update Available", kind: "error" }).catch(() => {});
    return;
  }
  dispatch({ type: "mandatory/set", patch: { button: "hidden", progress: true } });
  await runMandatoryUpdate(page, update);
}

/** Downloads and installs the update inside the mandatory dialog, then restarts the launcher. */
async function runMandatoryUpdate(page: Page, update: Update): Promise<void> {
  const ok = await installUpdate(update, (status, bar) => dispatch({ type: "mandatory/set", patch: bar === null ? { status } : { status, bar } }));
  if (!ok) return;
  dispatch({ type: "mandatory/set", patch: { status: "Update downloaded. Restarting...", bar: 100 } });
  page.once("restart", RESTART_DELAY_MS, () => void restartApp().catch((e) => console.error("Restart failed:", e)));
}

// ---- the update dialog ----

/** The update dialog: downloads and installs the update, then offers "Restart Now". */
async function showUpdateDialog(update: Update): Promise<void> {
  dispatch({ type: "update/set", patch: { open: true, closable: false, restart: "hidden", status: "Preparing to download update...", bar: 0 } });
  const ok = await installUpdate(update, (status, bar) => dispatch({ type: "update/set", patch: bar === null ? { status } : { status, bar } }));
  if (ok) dispatch({ type: "update/set", patch: { status: "Update downloaded.", bar: 100, restart: "ready", closable: true } });
  else dispatch({ type: "update/set", patch: { closable: true } });
}

/** "Restart Now". */
export function restartNow(): void {
  if (getState().update.restart !== "ready") return;
  dispatch({ type: "update/set", patch: { restart: "restarting" } });
  void restartApp().catch((e) => console.error("Restart failed:", e));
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
