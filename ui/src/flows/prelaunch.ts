// The pre-launch dialog's sequence: a launch's verification progress and its outcome, and the
// post-launch file check. It keeps Escape out while something runs in it; once nothing runs any
// more and it did not close by itself, Close and Escape close it.
import { dispatch, getState } from "../store";
import { currentSession, type Timer } from "../session";

let running = 0;
let openedIn = -1;
let autoClose: Timer | null = null;

function cancelAutoClose(): void {
  currentSession()?.clear(autoClose);
  autoClose = null;
}

/** Puts the dialog into its first state with this title and status text and opens it. */
export function openPreLaunch(title: string, status: string): void {
  cancelAutoClose();
  openedIn = currentSession()?.id ?? -1;
  dispatch({ type: "prelaunch/open", title, status });
}

/** The status text; `alarm` shows it in red (a failed check, an error). */
export function setPreLaunchStatus(text: string, alarm = false): void {
  dispatch({ type: "prelaunch/set", patch: { status: text, alarm } });
}

/** A failed launch: the progress gives way to the error text under `title`; Close and Escape close. */
export function showPreLaunchFailure(title: string, text: string): void {
  cancelAutoClose();
  dispatch({ type: "prelaunch/set", patch: { title, showProgress: false, error: text } });
}

/** Closes the dialog `ms` milliseconds from now (unless it is opened anew meanwhile). */
export function closePreLaunchLater(ms: number): void {
  cancelAutoClose();
  autoClose =
    currentSession()?.after(ms, () => {
      autoClose = null;
      closePreLaunch();
    }) ?? null;
}

/** Keeps the dialog open: a close that was on its way is called off. */
export function keepPreLaunchOpen(): void {
  cancelAutoClose();
}

export function closePreLaunch(): void {
  cancelAutoClose();
  dispatch({ type: "prelaunch/close" });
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
    const p = getState().prelaunch;
    if (running > 0 || !p.open) return;
    if (openedIn !== (currentSession()?.id ?? -2)) closePreLaunch();
    else if (p.error === null && autoClose === null) dispatch({ type: "prelaunch/set", patch: { error: "" } });
  };
}
