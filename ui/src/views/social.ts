// The social panel: the party with its rows and invite form, the friends with their requests,
// and the chat with its channel bar, messages and form. The message list is keyed and windowed:
// a new line adds one entry, an entry once drawn is not drawn again, and only the messages in
// view (with a margin) are drawn, however long the channel. The party's members and the friends
// are windowed the same way.
import { Check, Clock, Crown, LogOut, MessageCircle, Send, UserMinus, UserPlus, UserRoundX, Users, UserX, X } from "lucide";
import { dispatch, getState, type State } from "../store";
import {
  channelLabel,
  chatCopyText,
  friendCounts,
  greeting,
  isDmChannel,
  messageTime,
  partyRows,
  readChatMessage,
  readFriends,
  readParty,
  wrapPieces,
  type ChatMessage,
  type FriendEntry,
  type MemberAction,
  type PartyRow,
} from "../rules/social";
import { guard, html, icon, nothing, renderInto, repeat, type IconNode, type TemplateResult } from "../view";
import { windowed } from "../windowed";

const TABS: [view: string, label: string, glyph: IconNode][] = [
  ["party", "Party", Crown],
  ["friends", "Friends", Users],
  ["chat", "Chat", MessageCircle],
];

const unreadDot = () => html`<span class="unread-dot" aria-label="unread"></span>`;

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

function partyView(s: State): TemplateResult {
  const own = s.username ?? "";
  const rows = partyRows(readParty(s.party), own);
  return html`<div class="social-list">
      ${rows.length === 0
        ? html`<div class="party-member">
            <div class="flex min-w-0 flex-1 items-center gap-2">${icon(Crown, "h-4 w-4 shrink-0 text-realm-gold")}<span class="truncate font-semibold">${own} (Solo)</span></div>
          </div>`
        : html`<div class="flex flex-col gap-2">${windowed({ items: rows, key: (r) => r.username, item: memberRow, estimate: 44 })}</div>`}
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

function friendsView(s: State): TemplateResult {
  const friends = readFriends(s.friendsList);
  const counts = friendCounts(friends);
  const view = s.ui.friendView === "requests" ? "requests" : "list";
  const shown = friends.filter((f) => (f.status === "accepted") === (view === "list"));
  const sub = (v: string, glyph: IconNode, label: string) =>
    html`<button type="button" class="sub-tab ${v === view ? "active" : ""}" data-friend-view=${v}>${icon(glyph)}<span>${label}</span></button>`;
  return html`<div class="mb-3 grid grid-cols-2 gap-1">${sub("list", Users, `Friends (${counts.accepted})`)} ${sub("requests", UserPlus, `Requests (${counts.requests})`)}</div>
    <div class="social-list friend-list">
      ${shown.length > 0
        ? html`<div class="flex flex-col gap-2">${windowed({ items: shown, key: (f) => f.username, item: friendRow, estimate: 44 })}</div>`
        : view === "list"
          ? emptyNote(UserPlus, "No friends yet. Add someone below!")
          : emptyNote(Clock, "No pending friend requests.")}
    </div>
    ${form("add-friend-form", "add-friend-input", "Add friend by username...", UserPlus, "Add")}`;
}

const wbr = html`<wbr />`;

// A text as its pieces, with a line break allowed between the pieces of a run too long for any line.
function wrapped(text: string): unknown {
  const pieces = wrapPieces(text);
  return pieces.length === 1 ? pieces[0].text : pieces.map((p) => (p.breakBefore ? [wbr, p.text] : p.text));
}

// A message's entry, drawn again only when its place in the list changes.
function messageEntry(m: ChatMessage, index: number, count: number): TemplateResult {
  return html`<div class="chat-message" role="listitem" aria-posinset=${index + 1} aria-setsize=${count}>
    <div class="flex items-baseline gap-2">
      <span class="chat-sender">${wrapped(m.sender_username)}:</span>
      <span class="chat-time">${messageTime(m.sent_at)}</span>
    </div>
    <p class="chat-text">${wrapped(m.message)}</p>
  </div>`;
}

// The messages of a channel as entries, read once per list.
const readLists = new WeakMap<unknown[], ChatMessage[]>();

function channelMessages(list: unknown[]): ChatMessage[] {
  let read = readLists.get(list);
  if (!read) {
    read = list.map((m) => (m && typeof m === "object" && "channel" in m ? (m as ChatMessage) : readChatMessage(m))).filter((m): m is ChatMessage => m !== null);
    readLists.set(list, read);
  }
  return read;
}

function messagesTemplate(s: State): TemplateResult {
  const channel = s.chat.activeChannel;
  const list = channelMessages(s.chat.messages.get(channel) ?? []);
  // A channel's list shows its newest message at the bottom when it is shown; scrolled to the end
  // it follows new messages, scrolled elsewhere it stays where the player put it. The list stays
  // the same list from channel to channel (with what it measured), empty beside the greeting.
  const hello = list.length === 0 ? html`<div class="chat-greeting">${icon(MessageCircle, "h-8 w-8")}<p>${greeting(channel, s.username)}</p></div>` : nothing;
  return html`${hello}${windowed({
    items: list,
    key: (m) => m,
    item: (m, i) => guard([m, i, list.length], () => messageEntry(m, i, list.length)),
    estimate: 42,
    followEnd: true,
    list: channel,
  })}`;
}

// The message area takes the focus when clicked or reached with Tab, so the keys that scroll
// (End, Home, the arrows, the page keys) scroll it, whatever entries are drawn in it meanwhile.
function chatView(s: State): TemplateResult {
  const chat = s.chat;
  const own = s.username;
  const list = chat.messages.get(chat.activeChannel);
  return html`<div id="chat-channel-tabs" class="mb-2 flex flex-wrap gap-1.5">
      ${repeat(
        chat.openChannels,
        (c, i) => `${c}#${i}`,
        (c) =>
          html`<button type="button" class="channel-tab ${c === chat.activeChannel ? "active" : ""}" data-channel=${c} title=${channelLabel(c, own)}>
            <span class="truncate">${channelLabel(c, own)}</span>
            ${isDmChannel(c) ? html`<span class="channel-close" data-close-channel=${c} role="button" aria-label="Close" title="Close">×</span>` : nothing}
            ${chat.unreadChannels.has(c) ? unreadDot() : nothing}
          </button>`,
      )}
    </div>
    <div id="chat-messages-wrapper" class="min-h-0 flex-1 overflow-y-auto rounded-lg border border-white/5 bg-black/25 p-3" tabindex="0" aria-label="Messages">
      <div id="chat-messages-content" class="chat-list" role="list">${guard([list, chat.activeChannel, own], () => messagesTemplate(s))}</div>
    </div>
    ${form("chat-form", "chat-input", "Type a message...", Send, "Send", "send-chat-button")}`;
}

function onPanelClick(e: MouseEvent): void {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const close = target.closest<HTMLElement>("[data-close-channel]");
  if (close) {
    e.stopPropagation();
    return dispatch({ type: "chat/closeDm", channel: close.dataset.closeChannel ?? "" });
  }
  const tab = target.closest<HTMLElement>("[data-social-view]");
  if (tab) return dispatch({ type: "social/view", view: tab.dataset.socialView ?? "party" });
  const sub = target.closest<HTMLElement>("[data-friend-view]");
  if (sub) return dispatch({ type: "friends/view", view: sub.dataset.friendView ?? "list" });
  const channel = target.closest<HTMLElement>("[data-channel]");
  if (channel) return dispatch({ type: "chat/select", channel: channel.dataset.channel ?? "" });
  const action = target.closest<HTMLElement>("[data-action]");
  if (action) dispatch({ type: "social/action", action: action.dataset.action ?? "", name: action.dataset.name ?? "" });
}

function takeField(formEl: HTMLFormElement, id: string): string {
  const input = formEl.querySelector<HTMLInputElement>(`#${id}`);
  if (!input) return "";
  const typed = input.value;
  input.value = "";
  return typed;
}

function onPanelSubmit(e: SubmitEvent): void {
  const formEl = e.target instanceof HTMLFormElement ? e.target : null;
  if (!formEl) return;
  e.preventDefault();
  if (formEl.id === "chat-form") {
    const field = formEl.querySelector<HTMLInputElement>("#chat-input");
    if (field) dispatch({ type: "chat/send", message: field.value, field });
  } else if (formEl.id === "party-invite-form") dispatch({ type: "party/invite", typed: takeField(formEl, "party-invite-input") });
  else if (formEl.id === "add-friend-form") dispatch({ type: "friend/add", typed: takeField(formEl, "add-friend-input") });
}

// The message list draws only the messages in view, so a selection across it holds only the drawn
// ones: a copy of a selection from one message to another is made from the channel's messages,
// every one of them from the first selected to the last.
function onChatCopy(e: ClipboardEvent): void {
  const selection = document.getSelection();
  const content = document.getElementById("chat-messages-content");
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !content || !e.clipboardData) return;
  const range = selection.getRangeAt(0);
  const numberOf = (node: Node): number | null => {
    const entry = (node instanceof Element ? node : node.parentElement)?.closest(".chat-message");
    return entry && content.contains(entry) ? Number(entry.getAttribute("aria-posinset")) : null;
  };
  const first = numberOf(range.startContainer);
  const last = numberOf(range.endContainer);
  // Within one message, or reaching out of the list, the copy is the engine's own.
  if (first === null || last === null || !(last > first)) return;
  const s = getState();
  const list = channelMessages(s.chat.messages.get(s.chat.activeChannel) ?? []);
  e.clipboardData.setData("text/plain", chatCopyText(list.slice(first - 1, last)));
  e.preventDefault();
}

export function bindSocialPanel(): void {
  const host = document.getElementById("social-panel-content");
  host?.addEventListener("click", onPanelClick);
  host?.addEventListener("submit", onPanelSubmit);
  host?.addEventListener("copy", onChatCopy);
}

export function renderSocialPanel(s: State): void {
  if (!s.isLoggedIn) return;
  const host = document.getElementById("social-panel-content");
  const hadFocus = !!host?.contains(document.activeElement);
  renderInto("social-panel-content", guard([s.username, s.ui.socialView, s.ui.friendView, s.chat, s.friendsList, s.party], () => panel(s)));
  // A drawing that takes away the focused control, such as a friend's "Send a message" when the
  // chat with its direct channel replaces the friends, hands the focus to the chat field.
  if (hadFocus && !host?.contains(document.activeElement) && s.ui.socialView === "chat") document.getElementById("chat-input")?.focus();
}

function panel(s: State): TemplateResult {
  const view = s.ui.socialView;
  const content = view === "friends" ? friendsView(s) : view === "chat" ? chatView(s) : partyView(s);
  return html`<nav class="social-tabs" role="tablist">
      ${TABS.map(
        ([v, label, glyph]) =>
          html`<button type="button" role="tab" class="social-tab ${v === view ? "active" : ""}" data-social-view=${v} aria-selected=${v === view ? "true" : "false"}>
            ${icon(glyph)}<span>${label}</span>${v === "chat" && s.chat.unreadChannels.size > 0 ? unreadDot() : nothing}
          </button>`,
      )}
    </nav>
    <div id="social-content" class="flex min-h-0 flex-1 flex-col">${content}</div>`;
}
