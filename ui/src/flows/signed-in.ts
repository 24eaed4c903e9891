// A sign-in from its successful reply to its end: the session with its socket, the post-login
// sequence, the disclaimer, logout and the connection-lost path.
import { invoke } from "../bridge";
import { apiConfig, dispatch, getState } from "../store";
import { beginSession, currentSession, type Session } from "../session";
import { connect } from "../socket";
import { readSocketMessage } from "../rules/decode";
import { DISCLAIMER_KEY, USERNAME_KEY } from "../rules/state";
import { startStatusPoll, stopStatusPoll } from "./server-status";
import { endPlay, startReconnectPoll, stopReconnectPoll } from "./play";
import { checkGameFiles } from "./files";
import { loadChatHistory, loadClosedDms, loadDoNotDisturb } from "./social";
import { restoreLoadout } from "./loadout";
import { showMessage, timeout } from "./dialogs";

const LEAVE_TIMEOUT_MS = 5_000;

const member = (obj: unknown, key: string): unknown => (obj && typeof obj === "object" ? (obj as Record<string, unknown>)[key] : undefined);

export function disclaimerAgreed(): boolean {
  return !!localStorage.getItem(DISCLAIMER_KEY);
}

/**
 * Takes over a successful sign-in reply. The automatic sign-in after a Discord link passes
 * `automatic`: it leaves the backdrop moving and takes no queue status or spectatable matches.
 */
export function signIn(typedName: string, reply: unknown, { automatic = false }: { automatic?: boolean } = {}): void {
  stopStatusPoll();
  localStorage.setItem(USERNAME_KEY, typedName);
  const name = member(reply, "username");
  const session = beginSession(typeof name === "string" ? name : typedName);
  dispatch({ type: "signIn/succeeded", reply, typedName, automatic, now: Date.now(), disclaimerAgreed: disclaimerAgreed() });
  const queue = automatic ? null : member(reply, "initial_queue_status");
  if (queue) console.log("Restoring queue state from login:", queue);
  void initAfterLogin(session);
}

function openSocket(session: Session): void {
  session.socket = connect(`${apiConfig.ws_base_url}/ws/${encodeURIComponent(session.username)}`, {
    onMessage: (raw) => {
      if (!session.active()) return;
      const { value: message, dropped } = readSocketMessage(raw);
      // The bad entries are lost; the rest of the message goes on.
      if (dropped) console.error("Error handling WebSocket message:", raw, new Error(`${dropped} malformed entries dropped`));
      if (message) dispatch({ type: "socket/message", message, now: Date.now() });
    },
    onClose: (clean) => {
      if (!session.active() || !getState().isLoggedIn) return;
      void showMessage(clean ? "Disconnected." : "Connection lost.", { title: "Disconnected", kind: "error" }).catch(() => {});
      void logout(true);
    },
  });
}

/** The post-login sequence; a logout meanwhile ends it where it stands. */
async function initAfterLogin(session: Session): Promise<void> {
  const username = session.username;
  void checkGameFiles().catch((e) => console.error("Game files check failed:", e));
  openSocket(session);
  loadClosedDms();
  loadDoNotDisturb();
  startReconnectPoll();
  try {
    const count = await invoke<unknown>("get_online_count");
    if (!session.active()) return;
    const n = member(count, "online_players");
    dispatch({ type: "online/count", count: typeof n === "number" ? n : null });
    const [catalogue, queues, servers, unread] = await Promise.all([
      invoke<unknown>("get_customization_data"),
      invoke<unknown>("get_queues"),
      invoke<unknown>("get_servers"),
      invoke<unknown>("get_unread_dms", { username }),
    ]);
    if (!session.active()) return;
    dispatch({ type: "lists/loaded", catalogue, queues, servers, unread });
  } catch (e) {
    console.error("Post-login sequence stopped:", e);
    return;
  }
  restoreLoadout();
  await Promise.all(getState().chat.openChannels.map((c) => loadChatHistory(c)));
  // A sign-in that ended meanwhile shows nothing over the sign-in screen.
  if (!session.active()) return;
  if (!disclaimerAgreed()) dispatch({ type: "disclaimer/set", open: true });
  void invoke("update_discord_presence_in_lobby", { username }).catch(() => {});
}

export function agreeDisclaimer(): void {
  localStorage.setItem(DISCLAIMER_KEY, "true");
  dispatch({ type: "disclaimer/set", open: false });
}

/** Logout; on a lost connection without leaving the party, cancelling the download or clearing the presence. */
export async function logout(connectionLost = false): Promise<void> {
  const s = getState();
  if (s.auth.loggingOut || !s.isLoggedIn) return;
  dispatch({ type: "auth/set", patch: { loggingOut: true } });
  try {
    const username = s.username;
    stopReconnectPoll();
    // Nothing of the sign-in that ends may act over the sign-in screen.
    endPlay();
    currentSession()?.end();
    if (s.party && !connectionLost) {
      try {
        // A backend that does not answer keeps nobody signed in.
        await Promise.race([invoke("leave_party", { username, payload: {} }), timeout(LEAVE_TIMEOUT_MS, "LEAVE_PARTY_TIMEOUT")]);
        console.log("Successfully left party on logout.");
      } catch (e) {
        console.error("Failed to leave party on logout, proceeding anyway:", e);
      }
    }
    if (!connectionLost && getState().ui.isDownloading) {
      try {
        await invoke("cancel_download");
      } catch (e) {
        console.error("Failed to cancel the download on logout:", e);
      }
    }
    dispatch({ type: "session/ended" });
    localStorage.removeItem(USERNAME_KEY);
    startStatusPoll();
    if (!connectionLost) void invoke("clear_discord_presence").catch(() => {});
  } finally {
    dispatch({ type: "auth/set", patch: { loggingOut: false } });
  }
}
