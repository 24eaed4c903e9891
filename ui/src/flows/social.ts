// The social panel's sequences: chat history per channel, direct-message channels (opened,
// closed, kept closed per user), sending chat, the party and friend commands, the party invite's
// answer, and do-not-disturb. Every change the player asks for goes to the backend as a command
// and comes back over the socket; nothing is applied locally.
import { invoke } from "../bridge";
import { dispatch, getState, type State } from "../store";
import type { Session } from "../session";
import type { Action } from "../actions";
import { isRecord } from "../rules/messages";
import { closedDmsKey, dndKey } from "../rules/state";
import { dmChannel, formTarget, parseClosedDms, parseDoNotDisturb, partyChannel, readHistory, readParty, serializeClosedDms } from "../rules/social";
import { askQuestion, errorText, showMessage } from "./dialogs";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Loads a channel's history; the reply replaces the messages known for it. A sign-out meanwhile gives the page a new chat, and the reply is dropped. */
export async function loadChatHistory(session: Session, channel: string): Promise<void> {
  let messages = null;
  try {
    messages = readHistory(await session.call<unknown>("get_chat_history", { channel }), channel);
  } catch (e) {
    console.error(`Failed to get history for ${channel}:`, e);
  }
  session.dispatch({ type: "chat/history", channel, messages });
}

export function loadClosedDms(): void {
  const user = getState().username;
  if (!user) return;
  const closed = parseClosedDms(storage()?.getItem(closedDmsKey(user)) ?? null);
  if (closed) dispatch({ type: "closedDms/loaded", closed });
}

export function loadDoNotDisturb(): void {
  const user = getState().username;
  if (!user) return;
  dispatch({ type: "dnd/set", on: parseDoNotDisturb(storage()?.getItem(dndKey(user)) ?? null) });
}

/** Switches do-not-disturb: stored for the user and told to the backend while the socket is open. */
export function toggleDoNotDisturb(session: Session | null): void {
  const s = getState();
  const on = !s.doNotDisturb;
  dispatch({ type: "dnd/set", on });
  if (s.username) storage()?.setItem(dndKey(s.username), String(on));
  session?.socket?.send({ type: "SetDoNotDisturb", enabled: on });
}

async function startDm(session: Session, name: string): Promise<void> {
  const s = getState();
  const channel = dmChannel(s.username ?? "", name);
  if (!s.chat.openChannels.includes(channel)) {
    session.dispatch({ type: "chat/open", channel, activate: false });
    await loadChatHistory(session, channel);
  }
  session.dispatch({ type: "chat/open", channel, activate: true, showChat: true });
}

export async function selectChannel(session: Session, channel: string): Promise<void> {
  const s = getState();
  if (channel === s.chat.activeChannel || !s.chat.openChannels.includes(channel)) return;
  if (!s.chat.messages.has(channel)) await loadChatHistory(session, channel);
  session.dispatch({ type: "chat/open", channel, activate: true, clearUnread: true });
}

/** Sends the chat field's text, trimmed; it shows once the backend echoes it. */
export async function sendChatMessage(typed: string, field: HTMLInputElement): Promise<void> {
  const message = typed.trim();
  if (!message) return;
  field.value = "";
  const s = getState();
  try {
    await invoke("send_message", { payload: { sender_username: s.username, channel: s.chat.activeChannel, message } });
  } catch (e) {
    console.error("Failed to send chat message:", e);
    if (field.isConnected) field.value = message;
  }
}

function respondToFriend(name: string, accept: boolean): void {
  void invoke("respond_to_friend_request", { username: getState().username ?? "", payload: { requester_username: name, accept } }).catch(() => {});
}

export async function runAction(session: Session, action: string, name: string): Promise<void> {
  const s = getState();
  const own = s.username ?? "";
  const leader = readParty(s.party)?.leader ?? "";
  switch (action) {
    case "promote-leader":
      return void invoke("promote_leader", { currentLeaderUsername: leader, payload: { target_username: name } }).catch(() => {});
    case "kick-party-member":
      return void invoke("kick_from_party", { leaderUsername: leader, payload: { target_username: name } }).catch(() => {});
    case "leave-party":
      return void invoke("leave_party", { username: own, payload: {} }).catch((e) => console.error("Failed to send 'leave_party' command:", e));
    case "accept-friend":
      return respondToFriend(name, true);
    case "decline-friend":
      return respondToFriend(name, false);
    case "remove-friend":
      if (await askQuestion(`Are you sure you want to remove ${name} as a friend?`)) respondToFriend(name, false);
      return;
    case "start-dm":
      return startDm(session, name);
  }
}

/** The invite or add-friend form: the name trimmed, sent unless empty or the own name. */
export function submitName(form: "invite" | "add", typed: string): void {
  const s = getState();
  const target = formTarget(typed, s.username);
  if (!target) return;
  if (form === "invite") void invoke("invite_to_party", { inviterUsername: s.username ?? "", payload: { target_username: target } }).catch(() => {});
  else void invoke("add_friend", { username: s.username ?? "", payload: { target_username: target } }).catch(() => {});
}

/** The invite dialog's answer, once, for the invite it shows. */
export async function answerPartyInvite(accept: boolean): Promise<void> {
  const s = getState();
  const invite = s.shownInvite as { party_id?: unknown } | null;
  if (!invite) return;
  dispatch({ type: "invite/closed" });
  if (!s.isLoggedIn) return;
  try {
    await invoke("respond_to_party_invite", { responderUsername: s.username, payload: { party_id: invite.party_id ?? null, accept } });
  } catch (e) {
    await showMessage(`Error responding to invite: ${errorText(e)}`, { title: "Error" }).catch(() => {});
  }
}

function saveClosedDms(s: State): void {
  if (s.username) storage()?.setItem(closedDmsKey(s.username), serializeClosedDms(s.chat.closedDms));
}

// A closed direct-message channel that an arriving message reopened is stored as open again and
// gets its history. The party channel a party update opened gets its history once.
function followChat(session: Session, before: State, s: State): void {
  const was = before.chat.closedDms;
  const now = s.chat.closedDms;
  if (was === now || !s.isLoggedIn || !s.username || before.username !== s.username) return;
  const reopened = [...was].filter((c) => !now.has(c) && s.chat.openChannels.includes(c));
  if (!reopened.length) return;
  saveClosedDms(s);
  for (const c of reopened) void loadChatHistory(session, c);
}

function onPartyUpdate(session: Session, s: State): void {
  const party = readParty(s.party);
  if (!party?.id) return;
  const channel = partyChannel(party.id);
  if (s.partyChannelsLoaded.has(channel)) return;
  session.dispatch({ type: "partyChannel/loading", channel });
  void loadChatHistory(session, channel);
}

/** The social panel's effects of one action. */
export function followSocial(session: Session | null, a: Action, before: State, after: State): void {
  if (a.type === "chat/closeDm") saveClosedDms(after);
  if (!session) return;
  followChat(session, before, after);
  if (a.type === "socket/message" && isRecord(a.message) && a.message.type === "PartyStateUpdate") onPartyUpdate(session, after);
}
