// The play hub, queues and match launch: call points for the rest of the page.
import { placeholder } from "./placeholder";
import { clearSessionTimer } from "./state";

let reconnectPoll: ReturnType<typeof setInterval> | null = null;

export function renderPlayHub(): void {
  placeholder("play-hub-content", "Queues and matches appear here.");
}

/** Renders the hub's tab content only (the socket reactions call this). */
export function renderPlayContent(): void {}

/** The party leader started a queue: it becomes the player's own queue. */
export function adoptPartyQueue(_queueId: unknown): void {}

export function startReconnectPoll(): void {
  stopReconnectPoll();
}

export function stopReconnectPoll(): void {
  clearSessionTimer(reconnectPoll);
  reconnectPoll = null;
}

export function resetQueueState(_keepActiveMatches = false): void {}

export function bindPlayHub(): void {}

export function bindPreLaunchDialog(): void {}
