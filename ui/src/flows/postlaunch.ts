// The file check the backend asks for after a match started: the game-files check in the
// pre-launch dialog, a report when the installation is not intact, and in every case the
// confirmation that ends the tamper check (sent also when the sign-in ended meanwhile). The
// reducers follow "verification-progress" for it.
import { invoke } from "../bridge";
import { getState } from "../store";
import type { Session } from "../session";
import { checkFailed, isRecord } from "../rules/messages";
import { keepPreLaunchOpen, setPreLaunchStatus } from "./prelaunch";
import { errorText } from "./dialogs";

export async function runPostLaunchCheck(session: Session, instanceId: unknown): Promise<void> {
  console.log("Received verification request for instance: " + String(instanceId));
  const username = getState().username;
  // Numbered here: the start may wait behind the action that asked for the check.
  const id = session.page.serial();
  session.dispatch({ type: "postlaunch/start", id });
  try {
    try {
      const info = await invoke<unknown>("check_for_game_updates");
      if (checkFailed(isRecord(info) ? info.status : undefined)) {
        // The verdict stays in view until the player closes the dialog.
        keepPreLaunchOpen(session);
        setPreLaunchStatus(session, "Verification FAILED. Please repair files after the match.", true);
        console.error("Post-launch verification failed. Reporting to server...");
        await invoke("report_verification_failure", { username, instanceId });
      } else {
        console.log("Post-launch verification successful.");
      }
    } catch (e) {
      console.error("Post-launch verification command failed:", e);
      keepPreLaunchOpen(session);
      setPreLaunchStatus(session, `Error: ${errorText(e)}`, true);
    }
    console.log("Confirming verification handshake completion with backend...");
    try {
      await invoke("confirm_verification_complete", { username, instanceId });
    } catch (e) {
      console.error("Failed to send verification confirmation:", e);
    }
  } finally {
    session.dispatch({ type: "postlaunch/end", id });
  }
}

/** The socket's request for a check starts one. */
export function followPostLaunch(session: Session | null, message: unknown): void {
  if (!session || !isRecord(message) || message.type !== "TriggerVerificationCheck") return;
  const payload = isRecord(message.payload) ? message.payload : {};
  void runPostLaunchCheck(session, payload.instance_id).catch((e) => console.error("Error handling WebSocket message:", message, e));
}
