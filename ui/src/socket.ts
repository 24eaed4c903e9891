// The page's WebSocket to the backend: one per sign-in, the reactions to every message it pushes
// (party, queues, matches, friends, chat, the online count, errors, the post-launch file check),
// and the one message the page sends. Its close while signed in is the connection-lost path.
import { invoke, type UnlistenFn } from "./bridge";
import { errorText, listenEvent, showMessage } from "./helpers";
import { logout } from "./auth";
import { apiConfig, currentSession, state } from "./state";
import { applyQueueStatusUpdate, checkFailed, isRecord, progressCompletes } from "./messages";
import { adoptPartyQueue, endPlayHubSession, renderPlayContent, resetQueueState } from "./playhub";
import { closePreLaunchLater, holdPreLaunch, keepPreLaunchOpen, openPreLaunch, setPreLaunchProgress, setPreLaunchStatus } from "./prelaunch";
import { handleFriendListUpdate, handleNewChatMessage, handlePartyStateUpdate } from "./social";

export { normalizeQueueStatus, type NormalizedQueueStatus } from "./messages";

const CHECK_CLOSE_MS = 3_000;

let socket: WebSocket | null = null;

const sameSession = (session: number) => state.isLoggedIn && currentSession() === session;

/** Opens the socket for the signed-in player; it opens in the background. */
export function openSocket(username: string): void {
  closeSocket();
  let ws: WebSocket;
  try {
    ws = new WebSocket(`${apiConfig.ws_base_url}/ws/${encodeURIComponent(username)}`);
  } catch (e) {
    // An address the socket cannot even start with is a connection that never came up.
    console.error("WebSocket Error:", e);
    lost(false);
    return;
  }
  ws.onopen = () => console.log("WebSocket established.");
  ws.onerror = (e) => console.error("WebSocket Error:", e);
  ws.onmessage = (e) => onFrame(e);
  ws.onclose = (e) => {
    console.warn("WebSocket closed:", e);
    if (socket === ws) socket = null;
    lost(e.wasClean);
  };
  socket = ws;
}

function lost(clean: boolean): void {
  if (!state.isLoggedIn) return;
  void showMessage(clean ? "Disconnected." : "Connection lost.", { title: "Disconnected", kind: "error" }).catch(() => {});
  endPlayHubSession();
  void logout(true);
}

function onFrame(e: MessageEvent): void {
  if (typeof e.data !== "string") return;
  let message: unknown;
  try {
    message = JSON.parse(e.data);
  } catch (err) {
    console.error("Failed to parse WS message:", e.data, err);
    return;
  }
  handleSocketMessage(message).catch((err) => console.error("Error handling WebSocket message:", message, err));
}

/** Detaches the close reaction, closes the socket and empties the slot. */
export function closeSocket(): void {
  if (!socket) return;
  socket.onclose = null;
  socket.onmessage = null;
  socket.onerror = null;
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

/** Stores the number of players online and writes it into the hub's header as it is. */
export function setOnlineCount(count: unknown): void {
  state.onlinePlayers = (count ?? null) as number | null;
  const el = document.getElementById("online-count");
  if (el) el.textContent = count == null ? "--" : String(count);
}

function listOr<T = unknown>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

/** The reaction to one parsed message; unknown kinds are ignored. */
export async function handleSocketMessage(message: unknown): Promise<void> {
  if (!isRecord(message)) return;
  const payload = message.payload as Record<string, unknown>;
  const session = currentSession();
  switch (message.type) {
    case "PartyStateUpdate":
      handlePartyStateUpdate(message.payload);
      return;
    case "QueueStatusUpdate": {
      const reaction = applyQueueStatusUpdate(state, payload, Date.now());
      if (reaction === "reset") resetQueueState(true);
      else if (reaction === "render") renderPlayContent();
      return;
    }
    case "TriggerVerificationCheck":
      await runPostLaunchCheck(payload.instance_id);
      return;
    case "SpectateMatchUpdate":
      state.spectateMatches = listOr(payload.matches);
      if (state.ui.playView === "spectate") renderPlayContent();
      return;
    case "ActiveMatchesUpdate":
      state.activeMatches = listOr(message.payload);
      renderPlayContent();
      return;
    case "PartyQueueUpdate":
      if (payload.action === "started") adoptPartyQueue(payload.queue_id);
      else if (payload.action === "stopped") resetQueueState(false);
      return;
    case "FriendListUpdate":
      handleFriendListUpdate(message.payload);
      return;
    case "NewChatMessage":
      handleNewChatMessage(message.payload);
      return;
    case "OnlineCountUpdate":
      setOnlineCount(payload.online_players);
      return;
    case "Error": {
      const text = typeof message.payload === "string" ? message.payload : JSON.stringify(message.payload ?? null);
      await showMessage(text, { title: "Server Error", kind: "error" }).catch(() => {});
      if (sameSession(session)) resetQueueState(false);
      return;
    }
  }
}

/**
 * The file check the backend asks for after a match started: the game-files check in the
 * pre-launch dialog, a report when the installation is not intact, and in every case the
 * confirmation that ends the tamper check.
 */
export async function runPostLaunchCheck(instanceId: unknown): Promise<void> {
  console.log("Received verification request for instance: " + String(instanceId));
  const username = state.username;
  openPreLaunch("Post-Launch File Check", "Starting post-launch file check...");
  const release = holdPreLaunch();
  let stop: UnlistenFn | null = null;
  const unlisten = () => {
    stop?.();
    stop = null;
  };
  try {
    let complete = false;
    const listening = await listenEvent<{ progress?: unknown; status_text?: unknown }>("verification-progress", (report) => {
      if (complete) return;
      setPreLaunchProgress(report?.progress, report?.status_text);
      if (progressCompletes(report)) {
        complete = true;
        setPreLaunchStatus("Verification Complete!");
        unlisten();
        closePreLaunchLater(CHECK_CLOSE_MS);
      }
    });
    if (complete) listening();
    else stop = listening;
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
    unlisten();
    release();
  }
}
