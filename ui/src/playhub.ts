// The play hub, queues and match launch: call points for the rest of the page.
import { clearSessionTimer } from "./state";

let reconnectPoll: ReturnType<typeof setInterval> | null = null;

export function renderPlayHub(): void {
  const box = document.getElementById("play-hub-content");
  if (!box || box.childElementCount) return;
  const p = document.createElement("p");
  p.className = "text-sm text-realm-text-dim";
  p.textContent = "Queues and matches appear here.";
  box.append(p);
}

export function startReconnectPoll(): void {
  stopReconnectPoll();
}

export function stopReconnectPoll(): void {
  clearSessionTimer(reconnectPoll);
  reconnectPoll = null;
}

export function resetQueueState(): void {}

export function bindPlayHub(): void {}

export function bindPreLaunchDialog(): void {}
