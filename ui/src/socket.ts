// The page's WebSocket to the backend. The message handling comes with the socket area; this
// holds the socket, and its close while signed in is the connection-lost path.
import { apiConfig, state } from "./state";
import { showMessage } from "./helpers";
import { logout } from "./auth";
import { handleFriendListUpdate, handleNewChatMessage, handlePartyStateUpdate } from "./social";

let socket: WebSocket | null = null;

export interface NormalizedQueueStatus {
  queue_id: string | null;
  is_in_match: boolean;
  [member: string]: unknown;
}

/** Brings a queue status in the backend's form into the page's form. */
export function normalizeQueueStatus(raw: unknown): NormalizedQueueStatus {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const payload = r.payload && typeof r.payload === "object" ? (r.payload as Record<string, unknown>) : {};
  const id = r.queue_id ?? payload.queue_id ?? null;
  return { ...r, queue_id: typeof id === "string" ? id : null, is_in_match: r.is_in_match === true };
}

export function openSocket(username: string): void {
  closeSocket();
  const ws = new WebSocket(`${apiConfig.ws_base_url}/ws/${encodeURIComponent(username)}`);
  ws.onclose = (e) => {
    if (socket === ws) socket = null;
    if (!state.isLoggedIn) return;
    void showMessage(e.wasClean ? "Disconnected." : "Connection lost.", { title: "Disconnected", kind: "error" }).catch(() => {});
    void logout(true);
  };
  ws.onmessage = (e) => routeSocialMessage(e.data);
  socket = ws;
}

// The social panel's message kinds, routed to its reactions until the full dispatcher takes
// every kind over. A frame that is not JSON or a reaction that fails costs only that message.
const SOCIAL_REACTIONS: Record<string, (payload: unknown) => void> = {
  PartyStateUpdate: handlePartyStateUpdate,
  FriendListUpdate: handleFriendListUpdate,
  NewChatMessage: handleNewChatMessage,
};

function routeSocialMessage(data: unknown): void {
  if (typeof data !== "string") return;
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch (err) {
    console.error("Failed to parse WS message:", data, err);
    return;
  }
  const m = message && typeof message === "object" ? (message as { type?: unknown; payload?: unknown }) : {};
  const reaction = typeof m.type === "string" ? SOCIAL_REACTIONS[m.type] : undefined;
  if (!reaction) return;
  try {
    reaction(m.payload);
  } catch (err) {
    console.error("Error handling WebSocket message:", message, err);
  }
}

/** Detaches the close reaction, closes the socket and empties the slot. */
export function closeSocket(): void {
  if (!socket) return;
  socket.onclose = null;
  socket.onmessage = null;
  socket.close();
  socket = null;
}

/** Sends one JSON message while the socket is open; returns whether it was sent (never queued). */
export function sendSocketMessage(message: unknown): boolean {
  if (!socket || socket.readyState !== WebSocket.OPEN) return false;
  socket.send(JSON.stringify(message));
  return true;
}

export function hasSocket(): boolean {
  return socket !== null;
}
