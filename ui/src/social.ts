// The social panel: the party with its invitations, the friends with their requests, and the
// chat with its global, party and direct-message channels; the party-invite dialog and the
// do-not-disturb switch. Every change the player asks for goes to the backend as a command and
// comes back over the socket; nothing is applied locally.
import {
  Check,
  Clock,
  Crown,
  LogOut,
  Mail,
  MessageCircle,
  Send,
  UserMinus,
  UserPlus,
  UserRoundX,
  Users,
  UserX,
  X,
  type IconNode,
} from "lucide";
import { invoke } from "./bridge";
import { askQuestion, errorText, showMessage } from "./helpers";
import { closedDmsKey, dndKey, state } from "./state";
import { sendSocketMessage } from "./socket";
import { renderLoadoutPanel } from "./loadout";
import { renderPlayContent } from "./playhub";
import { html, icon, nothing, render, type TemplateResult } from "./view";
import {
  applyUnread,
  channelLabel,
  dmChannel,
  formTarget,
  friendCounts,
  greeting,
  isDmChannel,
  messageTime,
  parseClosedDms,
  parseDoNotDisturb,
  partyChannel,
  partyRows,
  readChannelList,
  readChatMessage,
  readFriends,
  readHistory,
  readInvites,
  readParty,
  receiveMessage,
  serializeClosedDms,
  storeMessage,
  GLOBAL_CHANNEL,
  type ChatMessage,
  type FriendEntry,
  type MemberAction,
  type PartyInvite,
  type PartyRow,
} from "./social-rules";

// ---------------------------------------------------------------------------------------------
// Rendering

const TABS: [view: string, label: string, glyph: IconNode][] = [
  ["party", "Party", Crown],
  ["friends", "Friends", Users],
  ["chat", "Chat", MessageCircle],
];

const unreadDot = () => html`<span class="unread-dot" aria-label="unread"></span>`;

/** Marks the active tab, sets the Chat tab's unread dot and renders the active view. */
export function renderSocialPanel(): void {
  const host = document.getElementById("social-panel-content");
  if (!host) return;
  const view = state.ui.socialView;
  const content = view === "friends" ? friendsView() : view === "chat" ? chatView() : partyView();
  render(
    html`<nav class="social-tabs" role="tablist">
        ${TABS.map(
          ([v, label, glyph]) =>
            html`<button type="button" role="tab" class="social-tab ${v === view ? "active" : ""}" data-social-view=${v} aria-selected=${v === view ? "true" : "false"}>
              ${icon(glyph)}<span>${label}</span>${v === "chat" && state.chat.unreadChannels.size > 0 ? unreadDot() : nothing}
            </button>`,
        )}
      </nav>
      <div id="social-content" class="flex min-h-0 flex-1 flex-col">${content}</div>`,
    host,
  );
  if (view === "chat") renderChatMessages();
}

function form(id: string, inputId: string, placeholder: string, glyph: IconNode, label: string, buttonId?: string): TemplateResult {
  return html`<form id=${id} class="social-form" novalidate>
    <input id=${inputId} type="text" class="field field-sm" placeholder=${placeholder} autocomplete="off" spellcheck="false" />
    <button id=${buttonId ?? nothing} type="submit" class="btn btn-gold btn-sm shrink-0">${icon(glyph)}<span>${label}</span></button>
  </form>`;
}

const MEMBER_BUTTONS: Record<MemberAction, (name: string) => TemplateResult> = {
  "promote-leader": (name) =>
    html`<button type="button" class="icon-button" data-action="promote-leader" data-name=${name} title="Promote to leader" aria-label="Promote to leader">${icon(Crown)}</button>`,
  "kick-party-member": (name) =>
    html`<button type="button" class="icon-button danger" data-action="kick-party-member" data-name=${name} title="Kick from party" aria-label="Kick from party">${icon(UserX)}</button>`,
  leave: (name) => html`<button type="button" class="btn btn-outline btn-sm" data-action="leave-party" data-name=${name}>${icon(LogOut)}<span>Leave</span></button>`,
  disband: (name) => html`<button type="button" class="btn btn-red btn-sm" data-action="leave-party" data-name=${name}>${icon(UserRoundX)}<span>Disband</span></button>`,
};

function memberRow(row: PartyRow): TemplateResult {
  return html`<div class="party-member">
    <div class="flex min-w-0 flex-1 items-center gap-2">
      <span class="truncate font-semibold">${row.username}</span>
      ${row.isLeader ? icon(Crown, "h-4 w-4 shrink-0 text-realm-gold") : nothing}
    </div>
    <div class="flex shrink-0 items-center gap-1">${row.actions.map((a) => MEMBER_BUTTONS[a](row.username))}</div>
  </div>`;
}

function partyView(): TemplateResult {
  const own = state.username ?? "";
  const rows = partyRows(readParty(state.party), own);
  return html`<div class="social-list">
      ${rows.length === 0
        ? html`<div class="party-member">
            <div class="flex min-w-0 flex-1 items-center gap-2">${icon(Crown, "h-4 w-4 shrink-0 text-realm-gold")}<span class="truncate font-semibold">${own} (Solo)</span></div>
          </div>`
        : rows.map(memberRow)}
    </div>
    ${form("party-invite-form", "party-invite-input", "Invite player to party...", UserPlus, "Invite")}`;
}

function friendButtons(f: FriendEntry): TemplateResult {
  if (f.status === "accepted")
    return html`<button type="button" class="icon-button" data-action="start-dm" data-name=${f.username} title="Send a message" aria-label="Send a message">${icon(MessageCircle)}</button>
      <button type="button" class="icon-button danger" data-action="remove-friend" data-name=${f.username} title="Remove friend" aria-label="Remove friend">${icon(UserMinus)}</button>`;
  if (f.status === "pending_received")
    return html`<button type="button" class="icon-button success" data-action="accept-friend" data-name=${f.username} title="Accept" aria-label="Accept">${icon(Check)}</button>
      <button type="button" class="icon-button danger" data-action="decline-friend" data-name=${f.username} title="Decline" aria-label="Decline">${icon(X)}</button>`;
  return html`<button type="button" class="btn btn-outline btn-sm" data-action="remove-friend" data-name=${f.username}>${icon(X)}<span>Cancel</span></button>`;
}

function friendRow(f: FriendEntry): TemplateResult {
  const accepted = f.status === "accepted";
  return html`<div class="friend-row">
    <div class="flex min-w-0 flex-1 items-center gap-2">
      ${accepted ? html`<span class="online-dot ${f.is_online ? "online" : ""}" title=${f.is_online ? "Online" : "Offline"}></span>` : nothing}
      <span class="truncate font-semibold">${f.username}</span>
      ${accepted ? nothing : html`<span class="request-kind">${f.status === "pending_received" ? "Incoming" : "Sent"}</span>`}
    </div>
    <div class="flex shrink-0 items-center gap-1">${friendButtons(f)}</div>
  </div>`;
}

function emptyNote(glyph: IconNode, text: string): TemplateResult {
  return html`<div class="empty-note">${icon(glyph, "h-6 w-6")}<span>${text}</span></div>`;
}

function friendsView(): TemplateResult {
  const friends = readFriends(state.friendsList);
  const counts = friendCounts(friends);
  const view = state.ui.friendView === "requests" ? "requests" : "list";
  const shown = friends.filter((f) => (f.status === "accepted") === (view === "list"));
  const sub = (v: string, glyph: IconNode, label: string) =>
    html`<button type="button" class="sub-tab ${v === view ? "active" : ""}" data-friend-view=${v}>${icon(glyph)}<span>${label}</span></button>`;
  return html`<div class="mb-3 grid grid-cols-2 gap-1">
      ${sub("list", Users, `Friends (${counts.accepted})`)} ${sub("requests", UserPlus, `Requests (${counts.requests})`)}
    </div>
    <div class="social-list friend-list">
      ${shown.length > 0
        ? shown.map(friendRow)
        : view === "list"
          ? emptyNote(UserPlus, "No friends yet. Add someone below!")
          : emptyNote(Clock, "No pending friend requests.")}
    </div>
    ${form("add-friend-form", "add-friend-input", "Add friend by username...", UserPlus, "Add")}`;
}

function chatView(): TemplateResult {
  const chat = state.chat;
  const own = state.username;
  return html`<div id="chat-channel-tabs" class="mb-2 flex flex-wrap gap-1.5">
      ${chat.openChannels.map(
        (c) =>
          html`<button type="button" class="channel-tab ${c === chat.activeChannel ? "active" : ""}" data-channel=${c} title=${channelLabel(c, own)}>
            <span class="truncate">${channelLabel(c, own)}</span>
            ${isDmChannel(c) ? html`<span class="channel-close" data-close-channel=${c} role="button" aria-label="Close" title="Close">×</span>` : nothing}
            ${chat.unreadChannels.has(c) ? unreadDot() : nothing}
          </button>`,
      )}
    </div>
    <div id="chat-messages-wrapper" class="min-h-0 flex-1 overflow-y-auto rounded-lg border border-white/5 bg-black/25 p-3">
      <div id="chat-messages-content" class="flex flex-col gap-2"></div>
    </div>
    ${form("chat-form", "chat-input", "Type a message...", Send, "Send", "send-chat-button")}`;
}

function messageEntry(m: ChatMessage): TemplateResult {
  return html`<div class="chat-message">
    <div class="flex items-baseline gap-2">
      <span class="chat-sender">${m.sender_username}:</span>
      <span class="chat-time">${messageTime(m.sent_at)}</span>
    </div>
    <p class="chat-text">${m.message}</p>
  </div>`;
}

/** Renders the active channel's messages into the message area, scrolled to the newest. */
export function renderChatMessages(): void {
  const host = document.getElementById("chat-messages-content");
  if (!host) return;
  const channel = state.chat.activeChannel;
  const list = (state.chat.messages.get(channel) ?? []).map(readChatMessage).filter((m): m is ChatMessage => m !== null);
  render(
    list.length === 0
      ? html`<div class="chat-greeting">${icon(MessageCircle, "h-8 w-8")}<p>${greeting(channel, state.username)}</p></div>`
      : list.map(messageEntry),
    host,
  );
  const wrapper = document.getElementById("chat-messages-wrapper");
  if (wrapper) wrapper.scrollTop = wrapper.scrollHeight;
}

// ---------------------------------------------------------------------------------------------
// Chat history and channels

/** Loads a channel's history; the reply replaces the messages known for it. */
export async function loadChatHistory(channel: string): Promise<void> {
  // A sign-out meanwhile gives the page a new chat; the reply belongs to the old one.
  const chat = state.chat;
  try {
    const reply = await invoke<unknown>("get_chat_history", { channel });
    chat.messages.set(channel, readHistory(reply, channel));
  } catch (e) {
    console.error(`Failed to get history for ${channel}:`, e);
    if (!chat.messages.has(channel)) chat.messages.set(channel, []);
  }
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function loadClosedDms(): void {
  const user = state.username;
  if (!user) return;
  const closed = parseClosedDms(storage()?.getItem(closedDmsKey(user)) ?? null);
  if (closed) state.chat.closedDms = closed;
}

export function saveClosedDms(): void {
  const user = state.username;
  if (user) storage()?.setItem(closedDmsKey(user), serializeClosedDms(state.chat.closedDms));
}

export function closeDm(channel: string): void {
  const chat = state.chat;
  if (!isDmChannel(channel)) return;
  chat.openChannels = chat.openChannels.filter((c) => c !== channel);
  chat.closedDms.add(channel);
  saveClosedDms();
  if (chat.activeChannel === channel) chat.activeChannel = GLOBAL_CHANNEL;
  chat.unreadChannels.delete(channel);
  renderSocialPanel();
}

/** Opens a closed direct-message channel again, makes it active and loads its history. */
export async function reopenDm(channel: string): Promise<void> {
  const chat = state.chat;
  chat.closedDms.delete(channel);
  saveClosedDms();
  if (!chat.openChannels.includes(channel)) chat.openChannels.push(channel);
  chat.activeChannel = channel;
  await loadChatHistory(channel);
  if (state.chat === chat) renderSocialPanel();
}

/** Opens the unread direct-message channels `get_unread_dms` named (any other reply names none). */
export function applyUnreadDms(unread: unknown): void {
  applyUnread(state.chat, readChannelList(unread));
}

async function startDm(name: string): Promise<void> {
  const chat = state.chat;
  const channel = dmChannel(state.username ?? "", name);
  if (!chat.openChannels.includes(channel)) {
    chat.openChannels.push(channel);
    await loadChatHistory(channel);
    if (state.chat !== chat) return;
  }
  chat.activeChannel = channel;
  state.ui.socialView = "chat";
  renderSocialPanel();
}

async function selectChannel(channel: string): Promise<void> {
  const chat = state.chat;
  if (channel === chat.activeChannel || !chat.openChannels.includes(channel)) return;
  if (!chat.messages.has(channel)) {
    await loadChatHistory(channel);
    if (state.chat !== chat) return;
  }
  chat.activeChannel = channel;
  chat.unreadChannels.delete(channel);
  renderSocialPanel();
}

/** Sends the chat field's text, trimmed; it shows once the backend echoes it. */
export async function sendChatMessage(): Promise<void> {
  const input = document.getElementById("chat-input") as HTMLInputElement | null;
  if (!input) return;
  const message = input.value.trim();
  if (!message) return;
  input.value = "";
  try {
    await invoke("send_message", { payload: { sender_username: state.username, channel: state.chat.activeChannel, message } });
  } catch (e) {
    console.error("Failed to send chat message:", e);
    const field = document.getElementById("chat-input") as HTMLInputElement | null;
    if (field) field.value = message;
  }
}

// ---------------------------------------------------------------------------------------------
// Do-not-disturb

export function loadDoNotDisturb(): void {
  const user = state.username;
  if (!user) return;
  state.doNotDisturb = parseDoNotDisturb(storage()?.getItem(dndKey(user)) ?? null);
  refreshDndButton();
}

/** Switches do-not-disturb: stored for the user and told to the backend while the socket is open. */
export function toggleDoNotDisturb(): void {
  state.doNotDisturb = !state.doNotDisturb;
  const user = state.username;
  if (user) storage()?.setItem(dndKey(user), String(state.doNotDisturb));
  refreshDndButton();
  sendSocketMessage({ type: "SetDoNotDisturb", enabled: state.doNotDisturb });
}

/** The switch's button stands in the loadout panel, which draws it from `state.doNotDisturb`. */
function refreshDndButton(): void {
  if (state.isLoggedIn) renderLoadoutPanel();
}

// ---------------------------------------------------------------------------------------------
// The party-invite dialog

const inviteDialog = () => document.getElementById("party-invite-dialog") as HTMLDialogElement | null;

// The invite the open dialog shows; its buttons answer this one only, and only once.
let shownInvite: PartyInvite | null = null;

/** Shows the first pending party invitation while the dialog is closed; closes it when none is left. */
export function showPartyInvite(): void {
  const dialog = inviteDialog();
  if (!dialog) return;
  const invites = state.isLoggedIn ? readInvites(state.partyInvites) : [];
  if (invites.length > 0 && !dialog.open) {
    const invite = invites[0];
    shownInvite = invite;
    render(
      html`<div class="flex flex-col items-center gap-5 p-8 text-center">
        ${icon(Mail, "h-12 w-12 text-realm-gold")}
        <h2 id="party-invite-text" class="max-w-full break-words text-xl font-bold text-realm-text">${invite.inviter_username} has invited you to their party!</h2>
        <div class="flex gap-3">
          <button id="party-invite-accept" type="button" class="btn btn-green" @click=${() => answerShown(invite, true)}>${icon(Check, "h-5 w-5")}<span>Accept</span></button>
          <button id="party-invite-decline" type="button" class="btn btn-outline" @click=${() => answerShown(invite, false)}>${icon(X, "h-5 w-5")}<span>Decline</span></button>
        </div>
      </div>`,
      dialog,
    );
    dialog.showModal();
  } else if (invites.length === 0 && dialog.open) {
    dialog.close();
  }
}

function answerShown(invite: PartyInvite, accept: boolean): void {
  if (shownInvite !== invite) return;
  shownInvite = null;
  void answerPartyInvite(invite.party_id, accept);
}

export async function answerPartyInvite(partyId: unknown, accept: boolean): Promise<void> {
  const dialog = inviteDialog();
  if (dialog?.open) dialog.close();
  if (!state.isLoggedIn) return;
  try {
    await invoke("respond_to_party_invite", { responderUsername: state.username, payload: { party_id: partyId, accept } });
  } catch (e) {
    await showMessage(`Error responding to invite: ${errorText(e)}`, { title: "Error" }).catch(() => {});
  }
}

// ---------------------------------------------------------------------------------------------
// Socket reactions

function payloadObject(kind: string, payload: unknown): Record<string, unknown> {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) throw new Error(`${kind} without a payload object`);
  return payload as Record<string, unknown>;
}

/** "PartyStateUpdate": the party and the invitations; a named party opens its chat channel. */
export function handlePartyStateUpdate(payload: unknown): void {
  const p = payloadObject("PartyStateUpdate", payload);
  state.party = p.party ?? null;
  state.partyInvites = Array.isArray(p.invites) ? p.invites : [];
  showPartyInvite();
  renderSocialPanel();
  renderPlayContent();
  const party = readParty(state.party);
  if (!party?.id) return;
  const channel = partyChannel(party.id);
  const chat = state.chat;
  if (chat.openChannels.includes(channel)) return;
  chat.openChannels.push(channel);
  void loadChatHistory(channel).then(() => {
    if (state.chat === chat) renderSocialPanel();
  });
}

/** "FriendListUpdate": the whole friend list (anything but a list counts as none). */
export function handleFriendListUpdate(payload: unknown): void {
  state.friendsList = Array.isArray(payload) ? payload : [];
  renderSocialPanel();
}

/** "NewChatMessage": dropped under do-not-disturb when another player's direct message; else stored and shown or marked. */
export function handleNewChatMessage(payload: unknown): void {
  const message = readChatMessage(payload);
  if (!message) throw new Error("NewChatMessage without a channel");
  const arrival = receiveMessage(state.chat, message, { doNotDisturb: state.doNotDisturb, own: state.username });
  if (arrival.drop) return;
  if (arrival.reopen) void reopenDm(message.channel);
  const onlyMessages = storeMessage(state.chat, message, state.ui.socialView === "chat");
  if (onlyMessages && !arrival.reopen) renderChatMessages();
  else renderSocialPanel();
}

// ---------------------------------------------------------------------------------------------
// Clicks and forms

function ownName(): string {
  return state.username ?? "";
}

function respondToFriend(name: string, accept: boolean): void {
  void invoke("respond_to_friend_request", { username: ownName(), payload: { requester_username: name, accept } }).catch(() => {});
}

async function runAction(action: string, name: string): Promise<void> {
  const leader = readParty(state.party)?.leader ?? "";
  switch (action) {
    case "promote-leader":
      return void invoke("promote_leader", { currentLeaderUsername: leader, payload: { target_username: name } }).catch(() => {});
    case "kick-party-member":
      return void invoke("kick_from_party", { leaderUsername: leader, payload: { target_username: name } }).catch(() => {});
    case "leave-party":
      return void invoke("leave_party", { username: ownName(), payload: {} }).catch((e) => console.error("Failed to send 'leave_party' command:", e));
    case "accept-friend":
      return respondToFriend(name, true);
    case "decline-friend":
      return respondToFriend(name, false);
    case "remove-friend":
      if (await askQuestion(`Are you sure you want to remove ${name} as a friend?`)) respondToFriend(name, false);
      return;
    case "start-dm":
      return startDm(name);
  }
}

function onPanelClick(e: MouseEvent): void {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const close = target.closest<HTMLElement>("[data-close-channel]");
  if (close) {
    e.stopPropagation();
    closeDm(close.dataset.closeChannel ?? "");
    return;
  }
  const tab = target.closest<HTMLElement>("[data-social-view]");
  if (tab) {
    state.ui.socialView = tab.dataset.socialView ?? "party";
    if (state.ui.socialView === "chat") state.chat.unreadChannels.clear();
    renderSocialPanel();
    return;
  }
  const sub = target.closest<HTMLElement>("[data-friend-view]");
  if (sub) {
    state.ui.friendView = sub.dataset.friendView ?? "list";
    renderSocialPanel();
    return;
  }
  const channel = target.closest<HTMLElement>("[data-channel]");
  if (channel) {
    void selectChannel(channel.dataset.channel ?? "");
    return;
  }
  const action = target.closest<HTMLElement>("[data-action]");
  if (action) void runAction(action.dataset.action ?? "", action.dataset.name ?? "");
}

function takeField(id: string): string | null {
  const input = document.getElementById(id) as HTMLInputElement | null;
  if (!input) return null;
  const target = formTarget(input.value, state.username);
  input.value = "";
  return target;
}

function onPanelSubmit(e: SubmitEvent): void {
  const formEl = e.target instanceof HTMLFormElement ? e.target : null;
  if (!formEl) return;
  e.preventDefault();
  if (formEl.id === "chat-form") return void sendChatMessage();
  if (formEl.id === "party-invite-form") {
    const target = takeField("party-invite-input");
    if (target) void invoke("invite_to_party", { inviterUsername: ownName(), payload: { target_username: target } }).catch(() => {});
  } else if (formEl.id === "add-friend-form") {
    const target = takeField("add-friend-input");
    if (target) void invoke("add_friend", { username: ownName(), payload: { target_username: target } }).catch(() => {});
  }
}

export function bindSocialPanel(): void {
  const host = document.getElementById("social-panel-content");
  host?.addEventListener("click", onPanelClick);
  host?.addEventListener("submit", onPanelSubmit);
  inviteDialog()?.addEventListener("close", () => {
    shownInvite = null;
  });
}
