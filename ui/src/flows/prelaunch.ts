// The pre-launch dialog's sequence: a launch's verification progress and its outcome, and the
// post-launch file check (the reducers keep what runs in it). It keeps Escape out while something
// runs in it; once nothing runs any more and it did not close by itself, Close and Escape close it.
import { dispatch, type State } from "../store";
import type { Session } from "../session";

const CLOSE_MS = 3_000;

/** The status text; `alarm` shows it in red (a failed check, an error). */
export function setPreLaunchStatus(session: Session, text: string, alarm = false): void {
  session.dispatch({ type: "prelaunch/set", patch: { status: text, alarm } });
}

/** Keeps the dialog open: a close that was on its way is called off. */
export function keepPreLaunchOpen(session: Session): void {
  session.dispatch({ type: "prelaunch/set", patch: { closing: false } });
}

export function closePreLaunch(): void {
  dispatch({ type: "prelaunch/close" });
}

/** The dialog's own timer: set while it is to close by itself, stopped when that is called off. */
export function followPreLaunch(session: Session | null, before: State, after: State): void {
  if (!session || before.prelaunch.closing === after.prelaunch.closing) return;
  if (after.prelaunch.closing) session.once("prelaunch-close", CLOSE_MS, closePreLaunch);
  else session.stop("prelaunch-close");
}
