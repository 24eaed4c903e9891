// The file check the backend asks for after a match started: the game-files check in the
// pre-launch dialog, a report when the installation is not intact, and in every case the
// confirmation that ends the tamper check.
import { invoke } from "../bridge";
import { dispatch, getState, onAction } from "../store";
import { checkFailed, isRecord, progressCompletes } from "../rules/messages";
import { closePreLaunchLater, holdPreLaunch, keepPreLaunchOpen, openPreLaunch, setPreLaunchStatus } from "./prelaunch";
import { errorText } from "./dialogs";

const CHECK_CLOSE_MS = 3_000;

// The checks listening to "verification-progress" now; each ends its listening once.
const listening = new Set<(report: unknown) => void>();

async function runPostLaunchCheck(instanceId: unknown): Promise<void> {
  console.log("Received verification request for instance: " + String(instanceId));
  const username = getState().username;
  openPreLaunch("Post-Launch File Check", "Starting post-launch file check...");
  const release = holdPreLaunch();
  let complete = false;
  const onProgress = (report: unknown) => {
    if (complete) return;
    const r = isRecord(report) ? report : {};
    dispatch({ type: "prelaunch/set", patch: { progress: Number(r.progress) || 0, status: String(r.status_text ?? ""), alarm: false } });
    if (progressCompletes(report)) {
      complete = true;
      setPreLaunchStatus("Verification Complete!");
      listening.delete(onProgress);
      closePreLaunchLater(CHECK_CLOSE_MS);
    }
  };
  listening.add(onProgress);
  try {
    try {
      const info = await invoke<unknown>("check_for_game_updates");
      if (checkFailed(isRecord(info) ? info.status : undefined)) {
        // The verdict stays in view until the player closes the dialog.
        keepPreLaunchOpen();
        setPreLaunchStatus("Verification FAILED. Please repair files after the match.", true);
        console.error("Post-launch verification failed. Reporting to server...");
        await invoke("report_verification_failure", { username, instanceId });
      } else {
        console.log("Post-launch verification successful.");
      }
    } catch (e) {
      console.error("Post-launch verification command failed:", e);
      keepPreLaunchOpen();
      setPreLaunchStatus(`Error: ${errorText(e)}`, true);
    }
    console.log("Confirming verification handshake completion with backend...");
    try {
      await invoke("confirm_verification_complete", { username, instanceId });
    } catch (e) {
      console.error("Failed to send verification confirmation:", e);
    }
  } finally {
    listening.delete(onProgress);
    release();
  }
}

export function bindPostLaunch(): void {
  onAction((a) => {
    if (a.type === "native/verification-progress") for (const fn of [...listening]) fn(a.payload);
    else if (a.type === "socket/message" && isRecord(a.message) && a.message.type === "TriggerVerificationCheck") {
      const payload = isRecord(a.message.payload) ? a.message.payload : {};
      void runPostLaunchCheck(payload.instance_id).catch((e) => console.error("Error handling WebSocket message:", a.message, e));
    }
  });
}
