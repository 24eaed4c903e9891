// The native side's events: one listener each, for the life of the page, handing every event to
// `dispatch` as a "native/..." action with its payload read (rules/decode.ts). The reducers take
// each one in one place; whoever waits for one (a download, a launch, a check) follows the state.
import { listen } from "./bridge";
import { dispatch } from "./store";
import { readComponentReport, readDownloadReport, readVerificationReport } from "./rules/decode";
import type { Action } from "./actions";

const NATIVE_EVENTS: Record<string, (payload: unknown) => Action> = {
  "download-progress": (p) => ({ type: "native/download-progress", report: readDownloadReport(p) }),
  "verification-progress": (p) => ({ type: "native/verification-progress", report: readVerificationReport(p) }),
  "tgmod-update-progress": (p) => ({ type: "native/tgmod-update-progress", report: readComponentReport(p) }),
  "game-launch-success": () => ({ type: "native/game-launch-success" }),
  "game-launch-failed": (p) => ({ type: "native/game-launch-failed", text: String(p ?? "") }),
};

export async function listenToNativeEvents(): Promise<void> {
  await Promise.all(Object.entries(NATIVE_EVENTS).map(([name, action]) => listen(name, (e) => dispatch(action(e.payload)))));
}
