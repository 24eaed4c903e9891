// A sign-in from its successful reply to its end: the session with its socket, the post-login
// sequence, the disclaimer, logout and the connection-lost path.
import { invoke } from "../bridge";
import { dispatch, getState } from "../store";
import type { Page, Session } from "../session";
import { connect } from "../socket";
import { readOnlineCount, readSocketMessage } from "../rules/decode";
import { socketInbox } from "./socket-inbox";
import { DISCLAIMER_KEY, USERNAME_KEY } from "../rules/state";
import { startStatusPoll, stopStatusPoll } from "./server-status";
import { endPlay, startReconnectPoll } from "./play";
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
export function signIn(page: Page, typedName: string, reply: unknown, { automatic = false }: { automatic?: boolean } = {}): void {
  stopStatusPoll(page);
  localStorage.setItem(USERNAME_KEY, typedName);
  const name = member(reply, "username");
  const session = page.begin(typeof name === "string" ? name : typedName);
  dispatch({ type: "signIn/succeeded", reply, typedName, automatic, now: Date.now(), disclaimerAgreed: disclaimerAgreed(), session: session.id });
  const queue = automatic ? null : member(reply, "initial_queue_status");
  if (queue) console.log("Restoring queue state from login:", queue);
  void initAfterLogin(session);
}

function openSocket(session: Session): void {
  const inbox = socketInbox(session);
  session.socket = connect(`${getState().apiConfig.ws_base_url}/ws/${encodeURIComponent(session.username)}`, {
    onMessage: (raw) => {
      if (!session.active()) return;
      const { value: message, dropped } = readSocketMessage(raw);
      // The bad entries are lost; the rest of the message goes on.
      if (dropped) console.error("Error handling WebSocket message:", raw, new Error(`${dropped} malformed entries dropped`));
      if (message) inbox(message);
    },
    onClose: (clean) => {
      if (!session.active() || !getState().isLoggedIn) return;
      void showMessage(clean ? "Disconnected." : "Connection lost.", { title: "Disconnected", kind: "error" }).catch(() => {});
      void logout(session.page, true);
    },
  });
}

/** The post-login sequence; a logout meanwhile ends it where it stands (its replies never come). */
async function initAfterLogin(session: Session): Promise<void> {
  const username = session.username;
  void checkGameFiles(session).catch((e) => console.error("Game files check failed:", e));
  openSocket(session);
  loadClosedDms();
  loadDoNotDisturb();
  startReconnectPoll(session);
  try {
    session.dispatch({ type: "online/count", count: readOnlineCount(await session.call<unknown>("get_online_count")) });
    const [catalogue, queues, servers, unread] = await Promise.all([
      session.call<unknown>("get_customization_data"),
      session.call<unknown>("get_queues"),
      session.call<unknown>("get_servers"),
      session.call<unknown>("get_unread_dms", { username }),
    ]);
    session.dispatch({ type: "lists/loaded", catalogue, queues, servers, unread });
  } catch (e) {
    console.error("Post-login sequence stopped:", e);
    return;
  }
  restoreLoadout();
  await Promise.all(getState().chat.openChannels.map((c) => loadChatHistory(session, c)));
  if (!disclaimerAgreed()) session.dispatch({ type: "disclaimer/set", open: true });
  void session.call("update_discord_presence_in_lobby", { username }).catch(() => {});
}

export function agreeDisclaimer(): void {
  localStorage.setItem(DISCLAIMER_KEY, "true");
  dispatch({ type: "disclaimer/set", open: false });
}

/** Logout; on a lost connection without leaving the party, cancelling the download or clearing the presence. */
export async function logout(page: Page, connectionLost = false): Promise<void> {
  const s = getState();
  if (s.auth.loggingOut || !s.isLoggedIn) return;
  dispatch({ type: "auth/set", patch: { loggingOut: true } });
  try {
    const username = s.username;
    // Nothing of the sign-in that ends may act over the sign-in screen.
    const session = page.session;
    endPlay(session);
    session?.end();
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
    startStatusPoll(page);
    if (!connectionLost) void invoke("clear_discord_presence").catch(() => {});
  } finally {
    dispatch({ type: "auth/set", patch: { loggingOut: false } });
  }
}
