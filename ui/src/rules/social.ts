// The social panel's rules: channel names and labels, readers of stored and pushed values, the
// party rows, the unread bookkeeping and the do-not-disturb drop rule. Nothing here touches the
// page, so the socket reactions and the tests can use it directly.
import type { ChatState } from "./state";

export interface PartyMember {
  username: string;
  ready: boolean;
}

export interface Party {
  id: string;
  leader: string;
  members: PartyMember[];
}

export interface PartyInvite {
  inviter_username: string;
  party_id: unknown;
}

export interface FriendEntry {
  username: string;
  status: string;
  is_online: boolean;
}

export interface ChatMessage {
  channel: string;
  sender_username: string;
  sent_at: unknown;
  message: string;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

/** Text of a value the backend sent as text or number; anything else is empty. */
function text(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "";
}

// ---------------------------------------------------------------------------------------------
// Channels

export const GLOBAL_CHANNEL = "global";

export const isDmChannel = (channel: string) => channel.startsWith("dm:");
export const isPartyChannel = (channel: string) => channel.startsWith("party:");

export function partyChannel(partyId: string): string {
  return `party:${partyId}`;
}

/** "dm:" and the two names in ascending order of their character codes, joined with ":". */
export function dmChannel(a: string, b: string): string {
  const [first, second] = a < b ? [a, b] : [b, a];
  return `dm:${first}:${second}`;
}

/** The other names of a direct-message channel: its parts other than "dm" and the own name. */
function otherNames(channel: string, own: string | null): string[] {
  return channel
    .split(":")
    .slice(1)
    .filter((p) => p !== own);
}

/** The channel button's label. A channel with oneself shows the own name. */
export function channelLabel(channel: string, own: string | null): string {
  if (isDmChannel(channel)) return otherNames(channel, own).join("") || (own ?? "");
  return isPartyChannel(channel) ? "Party" : "Global";
}

/** The name in an empty channel's greeting. */
export function greetingLabel(channel: string, own: string | null): string {
  if (isDmChannel(channel)) return otherNames(channel, own)[0] ?? own ?? "";
  return isPartyChannel(channel) ? "Party" : "Global";
}

export function greeting(channel: string, own: string | null): string {
  return `Welcome to ${greetingLabel(channel, own)} chat!`;
}

// ---------------------------------------------------------------------------------------------
// Readers of stored and pushed values. None of them throws, whatever it is given.

/**
 * The stored closed direct-message channels: null when nothing is stored (the set stays as it
 * is), an empty set when the value is not a JSON array, else its texts.
 */
export function parseClosedDms(stored: string | null): Set<string> | null {
  if (stored === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return new Set();
  }
  if (!Array.isArray(value)) return new Set();
  return new Set(value.filter((c): c is string => typeof c === "string"));
}

export function serializeClosedDms(closed: Iterable<string>): string {
  return JSON.stringify([...closed]);
}

/** The stored do-not-disturb switch: on only for "true". */
export function parseDoNotDisturb(stored: string | null): boolean {
  return stored === "true";
}

export function readParty(value: unknown): Party | null {
  if (!isObj(value)) return null;
  const members: PartyMember[] = [];
  for (const m of Array.isArray(value.members) ? value.members : []) {
    if (typeof m === "string" && m) members.push({ username: m, ready: false });
    else if (isObj(m) && text(m.username)) members.push({ username: text(m.username), ready: m.ready === true });
  }
  return { id: text(value.id), leader: text(value.leader), members };
}

export function readInvites(value: unknown): PartyInvite[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObj).map((i) => ({ inviter_username: text(i.inviter_username), party_id: i.party_id ?? null }));
}

export function readFriends(value: unknown): FriendEntry[] {
  if (!Array.isArray(value)) return [];
  const out: FriendEntry[] = [];
  for (const f of value)
    if (isObj(f) && text(f.username)) out.push({ username: text(f.username), status: text(f.status), is_online: f.is_online === true });
  return out;
}

export function friendCounts(friends: FriendEntry[]): { accepted: number; requests: number } {
  const accepted = friends.filter((f) => f.status === "accepted").length;
  return { accepted, requests: friends.length - accepted };
}

/** A chat message as pushed or loaded; null when it names no channel. */
export function readChatMessage(value: unknown): ChatMessage | null {
  if (!isObj(value) || typeof value.channel !== "string" || !value.channel) return null;
  return {
    channel: value.channel,
    sender_username: text(value.sender_username),
    sent_at: value.sent_at ?? null,
    message: typeof value.message === "string" ? value.message : text(value.message),
  };
}

/** A channel's history reply: the messages it holds (a reply that is no list holds none). */
export function readHistory(value: unknown, channel: string): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  const out: ChatMessage[] = [];
  for (const v of value) {
    const m = readChatMessage(isObj(v) && v.channel === undefined ? { ...v, channel } : v);
    if (m) out.push(m);
  }
  return out;
}

/** The unread direct-message channels of `get_unread_dms`: its texts, in order. */
export function readChannelList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((c): c is string => typeof c === "string" && c !== "") : [];
}

// Making a time format costs the engine far more than using one (about a millisecond against a
// few microseconds), so each locale's is made once.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

function timeFormat(locale?: string): Intl.DateTimeFormat {
  const key = locale ?? "";
  let f = timeFormats.get(key);
  if (!f) timeFormats.set(key, (f = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" })));
  return f;
}

let graphemes: Intl.Segmenter | undefined;

const plain = (code: number) => code >= 0x20 && code <= 0x7e;

/** A text cut into pieces of at most `size` UTF-16 units, each cut between two characters as
 *  the player sees them (grapheme clusters: a flag, a family, a skin-toned emoji, a letter with
 *  its accents stay whole); a single character longer than `size` is one piece. The engine lays
 *  one very long text node out badly (its last line runs out of the box); as pieces it wraps
 *  like any other text. */
export function textPieces(text: string, size = 4096): string[] {
  if (text.length <= size) return [text];
  const segments = (graphemes ??= new Intl.Segmenter(undefined, { granularity: "grapheme" })).segment(text);
  const out: string[] = [];
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + size);
    // Between two printable ASCII characters lies always a character's edge; elsewhere the
    // segmenter tells (it looks back over the whole text, so it is asked only there).
    if (end < text.length && !(plain(text.charCodeAt(end - 1)) && plain(text.charCodeAt(end)))) {
      // The character the cut falls in goes to the next piece, or whole into this one when it
      // is this piece's first.
      const c = segments.containing(end)!;
      if (c.index < end) end = c.index > at ? c.index : c.index + c.segment.length;
    }
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

/** A piece of a text to draw, and whether a line may break before it. */
export interface TextPiece {
  text: string;
  breakBefore: boolean;
}

// The characters a line of the chat breaks at by itself (its text keeps its white space).
const SPACE = /[ \t\n\r\f]/;

/** A text cut into pieces of at most `size` UTF-16 units (as `textPieces` cuts it), each told
 *  whether a line may break before it: only where the cut lies inside a run without white space
 *  that reaches at least `run` characters on either side of it, a run far too wide for any line,
 *  so the engine breaks it anywhere in any case. Without those breaks the engine looks along the
 *  whole of such a run for a better place at every line it makes: a megabyte in one run keeps
 *  the page busy for half a minute, while the same run broken every `size` units is laid out
 *  like a text of words. The pieces join to the text as it is: a copy holds it whole. */
export function wrapPieces(text: string, size = 1024, run = 256): TextPiece[] {
  const pieces = textPieces(text, size);
  return pieces.map((piece, i) => {
    const before = i > 0 ? pieces[i - 1] : "";
    const breakBefore = before.length >= run && piece.length >= run && !SPACE.test(before.slice(-run)) && !SPACE.test(piece.slice(0, run));
    return { text: piece, breakBefore };
  });
}

/** The time of a message as two-digit hours and minutes in the player's locale; "" when unreadable. */
export function messageTime(sentAt: unknown, locale?: string): string {
  if (typeof sentAt !== "string" && typeof sentAt !== "number") return "";
  const d = new Date(sentAt);
  if (Number.isNaN(d.getTime())) return "";
  return timeFormat(locale).format(d);
}

/** Chat messages as copied text: one "[hh:mm] sender: text" per message, in list order. */
export function chatCopyText(messages: readonly ChatMessage[], locale?: string): string {
  return messages
    .map((m) => {
      const time = messageTime(m.sent_at, locale);
      return `${time ? `[${time}] ` : ""}${m.sender_username}: ${m.message}`;
    })
    .join("\n");
}

/** The name of an invite or add-friend form: trimmed; null when empty or the own name. */
export function formTarget(typed: string, own: string | null): string | null {
  const name = typed.trim();
  return name && name !== own ? name : null;
}

// ---------------------------------------------------------------------------------------------
// Party rows

export type MemberAction = "promote-leader" | "kick-party-member" | "leave" | "disband";

export interface PartyRow {
  username: string;
  isLeader: boolean;
  actions: MemberAction[];
}

/** One row per member in the order received, with the buttons the viewer has on it. */
export function partyRows(party: Party | null, own: string | null): PartyRow[] {
  if (!party || party.members.length === 0) return [];
  const viewerLeads = party.leader === own;
  return party.members.map((m) => {
    const isOwn = m.username === own;
    let actions: MemberAction[] = [];
    if (viewerLeads && !isOwn) actions = ["promote-leader", "kick-party-member"];
    else if (!viewerLeads && isOwn) actions = ["leave"];
    else if (viewerLeads && isOwn && party.members.length > 1) actions = ["disband"];
    return { username: m.username, isLeader: m.username === party.leader, actions };
  });
}

// ---------------------------------------------------------------------------------------------
// Unread bookkeeping and the do-not-disturb drop rule

/**
 * Opens the unread direct-message channels that are not closed and marks them unread; while
 * "global" is shown, the first of them becomes active.
 */
export function applyUnread(chat: ChatState, channels: string[]): void {
  const open = channels.filter((c) => !chat.closedDms.has(c));
  for (const c of open) {
    if (!chat.openChannels.includes(c)) chat.openChannels.push(c);
    chat.unreadChannels.add(c);
  }
  if (channels.length > 0 && chat.activeChannel === GLOBAL_CHANNEL && open.length > 0) chat.activeChannel = open[0];
}

/**
 * Books arriving messages into a copy of the chat, in the order they came: another player's
 * direct message under do-not-disturb is dropped; a closed direct-message channel reopens and
 * becomes active, one neither open nor closed opens; the message is stored, and its channel is
 * marked unread unless it is the one shown. Each channel's list is copied once however many
 * arrive, so a burst costs its own length rather than its length times the channel's. Null when
 * none was booked.
 */
export function bookMessages(chat: ChatState, messages: readonly ChatMessage[], opts: { doNotDisturb: boolean; own: string | null; showingChat: boolean }): ChatState | null {
  let next: ChatState | null = null;
  const copied = new Map<string, unknown[]>();
  for (const message of messages) {
    if (dropsMessage(message, opts.doNotDisturb, opts.own)) continue;
    next ??= { messages: new Map(chat.messages), openChannels: [...chat.openChannels], activeChannel: chat.activeChannel, closedDms: new Set(chat.closedDms), unreadChannels: new Set(chat.unreadChannels) };
    const c = message.channel;
    if (isDmChannel(c)) {
      if (next.closedDms.has(c)) {
        // Reopened: open and active; its history follows (the flow loads it).
        next.closedDms.delete(c);
        if (!next.openChannels.includes(c)) next.openChannels.push(c);
        next.activeChannel = c;
      } else if (!next.openChannels.includes(c)) {
        next.openChannels.push(c);
      }
    }
    let list = copied.get(c);
    if (!list) {
      list = [...(next.messages.get(c) ?? [])];
      copied.set(c, list);
      next.messages.set(c, list);
    }
    list.push(message);
    if (!(c === next.activeChannel && opts.showingChat)) next.unreadChannels.add(c);
  }
  return next;
}

/** Whether an arriving message is dropped: another player's direct message while do-not-disturb is on. */
export function dropsMessage(message: ChatMessage, doNotDisturb: boolean, own: string | null): boolean {
  return doNotDisturb && isDmChannel(message.channel) && message.sender_username !== own;
}

export type Arrival = { drop: true } | { drop: false; reopen: boolean };

/**
 * Books an arriving message into the chat: opens its direct-message channel when it is neither
 * open nor closed, stores it, and marks its channel unread unless it is shown. A closed channel
 * is left to `reopen` (the caller reopens it, which makes it active, before this books it).
 */
export function receiveMessage(chat: ChatState, message: ChatMessage, opts: { doNotDisturb: boolean; own: string | null }): Arrival {
  if (dropsMessage(message, opts.doNotDisturb, opts.own)) return { drop: true };
  const c = message.channel;
  const reopen = isDmChannel(c) && chat.closedDms.has(c);
  if (isDmChannel(c) && !reopen && !chat.openChannels.includes(c)) chat.openChannels.push(c);
  return { drop: false, reopen };
}

/** Stores a message after `receiveMessage` (and a reopen) and tells whether only the list needs drawing. */
export function storeMessage(chat: ChatState, message: ChatMessage, showingChat: boolean): boolean {
  const list = chat.messages.get(message.channel);
  if (list) list.push(message);
  else chat.messages.set(message.channel, [message]);
  if (message.channel === chat.activeChannel && showingChat) return true;
  chat.unreadChannels.add(message.channel);
  return false;
}
