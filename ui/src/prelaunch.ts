// The pre-launch dialog: a launch's verification progress and its outcome, and the post-launch
// file check the backend asks for. It keeps Escape out while something runs in it; once nothing
// runs any more and it did not close by itself, Close and Escape close it.
import { byId, show } from "./helpers";
import { clearSessionTimer, currentSession, sessionTimeout } from "./state";

let closable = false;
let running = 0;
let openedIn = -1;
let autoClose: { id: ReturnType<typeof setTimeout>; session: number } | null = null;

const dialog = () => byId<HTMLDialogElement>("pre-launch-verify-dialog");

function closingSoon(): boolean {
  return autoClose !== null && autoClose.session === currentSession();
}

function cancelAutoClose(): void {
  if (autoClose) clearSessionTimer(autoClose.id);
  autoClose = null;
}

/** Puts the dialog into its first state with this title and status text and opens it. */
export function openPreLaunch(title: string, status: string): void {
  cancelAutoClose();
  closable = false;
  byId("pre-launch-title").textContent = title;
  show(byId("pre-launch-verification-status-container"), true, "flex");
  show(byId("pre-launch-error-container"), false, "flex");
  byId("pre-launch-error-text").textContent = "";
  setPreLaunchProgress(0, status);
  openedIn = currentSession();
  const d = dialog();
  if (!d.open) d.showModal();
}

/** The bar at `progress` (0 to 1) and, when given, the status text. */
export function setPreLaunchProgress(progress: unknown, text?: unknown): void {
  const pct = Math.max(0, Math.min(100, (Number(progress) || 0) * 100));
  byId("pre-launch-verification-progress-bar").style.width = `${pct}%`;
  if (text !== undefined) setPreLaunchStatus(text);
}

/** The status text; `alarm` shows it in red (a failed check, an error). */
export function setPreLaunchStatus(text: unknown, alarm = false): void {
  const el = byId("pre-launch-verification-status-text");
  el.textContent = String(text ?? "");
  el.classList.toggle("text-realm-red", alarm);
  el.classList.toggle("text-realm-text-dim", !alarm);
}

function showCloseArea(text: string): void {
  const error = byId("pre-launch-error-text");
  error.textContent = text;
  show(error, text !== "");
  show(byId("pre-launch-error-container"), true, "flex");
  closable = true;
}

/** A failed launch: the progress gives way to the error text under `title`; Close and Escape close. */
export function showPreLaunchFailure(title: string, text: string): void {
  cancelAutoClose();
  byId("pre-launch-title").textContent = title;
  show(byId("pre-launch-verification-status-container"), false, "flex");
  showCloseArea(text);
}

/** Closes the dialog `ms` milliseconds from now (unless it is opened anew meanwhile). */
export function closePreLaunchLater(ms: number): void {
  cancelAutoClose();
  const id = sessionTimeout(() => {
    autoClose = null;
    closePreLaunch();
  }, ms);
  autoClose = { id, session: currentSession() };
}

/** Keeps the dialog open: a close that was on its way is called off. */
export function keepPreLaunchOpen(): void {
  cancelAutoClose();
}

export function closePreLaunch(): void {
  cancelAutoClose();
  closable = false;
  const d = dialog();
  if (d.open) d.close();
}

export function preLaunchOpen(): boolean {
  return dialog().open;
}

/**
 * Marks work that runs in the dialog (a launch, a check); the returned function ends it. When
 * the last one ends and the dialog stays open with nothing to close it, the player gets Close.
 * A dialog left from a sign-in that has ended is closed.
 */
export function holdPreLaunch(): () => void {
  running++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    running--;
    if (running > 0 || !dialog().open) return;
    if (openedIn !== currentSession()) closePreLaunch();
    else if (!closable && !closingSoon()) showCloseArea("");
  };
}

export function bindPreLaunch(): void {
  const d = dialog();
  // Escape only closes the dialog once it offers Close.
  d.addEventListener("cancel", (e) => {
    if (!closable) e.preventDefault();
  });
  d.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !closable) e.preventDefault();
  });
  d.addEventListener("close", () => {
    closable = false;
  });
  byId("pre-launch-close-button").addEventListener("click", () => closePreLaunch());
}
