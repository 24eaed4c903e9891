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
    if (end < text.length) {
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

/** The time of a message as two-digit hours and minutes in the player's locale; "" when unreadable. */
export function messageTime(sentAt: unknown, locale?: string): string {
  if (typeof sentAt !== "string" && typeof sentAt !== "number") return "";
  const d = new Date(sentAt);
  if (Number.isNaN(d.getTime())) return "";
  return timeFormat(locale).format(d);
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
