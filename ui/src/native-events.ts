// The native side's events: one listener each, for the life of the page, handing every event to
// `dispatch` as a "native/..." action. Whoever waits for one (a download, a launch, a check)
// reads it from there, so a listener is always in place before any command that reports through it.
import { listen } from "./bridge";
import { dispatch } from "./store";
import type { NativeEvent } from "./actions";

const NATIVE_EVENTS = ["download-progress", "verification-progress", "tgmod-update-progress", "game-launch-success", "game-launch-failed"] as const;

export async function listenToNativeEvents(): Promise<void> {
  await Promise.all(NATIVE_EVENTS.map((name) => listen(name, (e) => dispatch({ type: `native/${name}`, payload: e.payload } as NativeEvent))));
}
