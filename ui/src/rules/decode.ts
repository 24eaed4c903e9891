// The readers of what arrives from outside the page: socket messages, command replies, the
// catalogue and the native events' payloads. Each list and record is read here once, where it
// arrives: an entry that is no object, or lacks what the page keys it by, is dropped (and
// counted, so the caller can tell), and a field of the wrong type takes its empty value. What the
// reducers and views get is then of the shape they read.
import { isRecord } from "./messages";
import { readFriends, readInvites } from "./social";
import { toInteger, type ActiveMatch, type QueueInfo, type SpectateMatch } from "./queue";
import type { ApiConfig, CharacterClass, CosmeticItem, CustomizationData } from "./state";

type Rec = Record<string, unknown>;

/** A value read from outside, and how many of its entries were dropped. */
export interface Decoded<T> {
  value: T;
  dropped: number;
}

/** A text field: text as it is, a number as its digits, anything else empty. */
export function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return "";
}

/** A count or a measure: a finite number, else 0. */
function numberOf(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** The entries of a list that `read` accepts; no list is an empty one. */
export function listOf<T>(v: unknown, read: (entry: unknown) => T | null): Decoded<T[]> {
  if (!Array.isArray(v)) return { value: [], dropped: 0 };
  const value: T[] = [];
  for (const entry of v) {
    const r = read(entry);
    if (r !== null) value.push(r);
  }
  return { value, dropped: v.length - value.length };
}

// ---- the play hub's lists ----

export function readActiveMatch(v: unknown): ActiveMatch | null {
  if (!isRecord(v)) return null;
  return {
    instance_id: textOf(v.instance_id),
    status: textOf(v.status),
    server_ip: textOf(v.server_ip),
    server_port: toInteger(v.server_port),
    queue_id: toInteger(v.queue_id),
  };
}

export function readSpectateMatch(v: unknown): SpectateMatch | null {
  if (!isRecord(v)) return null;
  return {
    queue_id: toInteger(v.queue_id),
    queue_name: textOf(v.queue_name),
    players_remaining: numberOf(v.players_remaining),
    spectator_count: numberOf(v.spectator_count),
    elapsed_seconds: numberOf(v.elapsed_seconds),
    server_ip: textOf(v.server_ip),
    server_port: toInteger(v.server_port),
  };
}

/** The reconnect check's reply: whether it found a match, and the match. */
export function readReconnectReply(v: unknown): { success: boolean; active_match: ActiveMatch | null } {
  const r: Rec = isRecord(v) ? v : {};
  return { success: !!r.success, active_match: readActiveMatch(r.active_match) };
}

/** A queue of the queue list: an object with an integer id. */
export function readQueue(v: unknown): QueueInfo | null {
  if (!isRecord(v)) return null;
  const id = toInteger(v.id);
  if (id === null) return null;
  return { ...v, id, name: textOf(v.name), is_dev_only: v.is_dev_only === true };
}

/** A server of the server list: any object, as it came. */
export function readServer(v: unknown): Rec | null {
  return isRecord(v) ? v : null;
}

// ---- the catalogue ----

function readItem(v: unknown): CosmeticItem | null {
  if (!isRecord(v) || toInteger(v.id) === null) return null;
  const item: CosmeticItem = { id: toInteger(v.id)!, name: textOf(v.name) };
  if (typeof v.image_url === "string") item.image_url = v.image_url;
  return item;
}

function readClass(v: unknown): CharacterClass | null {
  const item = readItem(v);
  if (!item) return null;
  return { ...item, skins: listOf((v as Rec).skins, readItem).value };
}

/** The cosmetics catalogue: each list with its items that have an integer id; anything else reads as empty. */
export function readCatalogue(v: unknown): Decoded<CustomizationData> {
  const r: Rec = isRecord(v) ? v : {};
  const classes = listOf(r.classes, readClass);
  const lists = (["chickens", "mounts", "contrails", "map_markers"] as const).map((k) => listOf(r[k], readItem));
  return {
    value: { classes: classes.value, chickens: lists[0].value, mounts: lists[1].value, contrails: lists[2].value, map_markers: lists[3].value },
    dropped: classes.dropped + lists.reduce((n, l) => n + l.dropped, 0),
  };
}

// ---- socket messages ----

/** A socket message as the reducers read it, and how many entries of its lists were dropped. */
export function readSocketMessage(raw: unknown): Decoded<{ type: string; payload: unknown } | null> {
  if (!isRecord(raw) || typeof raw.type !== "string") return { value: null, dropped: 0 };
  const { type, payload } = raw;
  switch (type) {
    case "ActiveMatchesUpdate": {
      const d = listOf(payload, readActiveMatch);
      return { value: { type, payload: d.value }, dropped: d.dropped };
    }
    case "SpectateMatchUpdate": {
      const d = listOf(isRecord(payload) ? payload.matches : null, readSpectateMatch);
      return { value: { type, payload: { matches: d.value } }, dropped: d.dropped };
    }
    case "FriendListUpdate": {
      const list = Array.isArray(payload) ? payload : [];
      const friends = readFriends(list);
      return { value: { type, payload: friends }, dropped: list.length - friends.length };
    }
    case "PartyStateUpdate": {
      if (!isRecord(payload)) return { value: { type, payload }, dropped: 0 };
      const list = Array.isArray(payload.invites) ? payload.invites : [];
      const invites = readInvites(list);
      return { value: { type, payload: { ...payload, invites } }, dropped: list.length - invites.length };
    }
    case "OnlineCountUpdate":
      return { value: { type, payload: { online_players: readOnlineCount(payload) } }, dropped: 0 };
  }
  return { value: { type, payload }, dropped: 0 };
}

// ---- the native events' payloads ----

export interface DownloadReport {
  percentage: number | null;
  status_text: string;
  speed_mbs: number | null;
}

export interface VerificationReport {
  progress: number;
  status_text: string;
}

const numberOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function readDownloadReport(v: unknown): DownloadReport {
  const r: Rec = isRecord(v) ? v : {};
  return { percentage: numberOrNull(r.percentage), status_text: textOf(r.status_text), speed_mbs: numberOrNull(r.speed_mbs) };
}

/** `progress` from 0 to 1 (a numeric text counts), `status_text`. */
export function readVerificationReport(v: unknown): VerificationReport {
  const r: Rec = isRecord(v) ? v : {};
  const p = Number(r.progress);
  return { progress: Number.isFinite(p) ? p : 0, status_text: textOf(r.status_text) };
}

export function readComponentReport(v: unknown): { status_text: string } {
  return { status_text: textOf(isRecord(v) ? v.status_text : undefined) };
}

// ---- command replies ----

/** The backend's base URLs: each a text, else empty. */
export function readApiConfig(v: unknown): ApiConfig {
  const r: Rec = isRecord(v) ? v : {};
  return { http_base_url: readPath(r.http_base_url), ws_base_url: readPath(r.ws_base_url) };
}

/** The stored game settings: a record as it came; anything else (a text, a list, null) is an empty one. */
export function readSettingsRecord(v: unknown): Rec {
  return isRecord(v) ? v : {};
}

/** A graphics preset of the settings window: an object with a folder name; its texts or empty. */
export interface SystemPreset {
  name: string;
  description: string;
  folder_name: string;
}

export function readPreset(v: unknown): SystemPreset | null {
  if (!isRecord(v) || typeof v.folder_name !== "string") return null;
  return { name: textOf(v.name), description: textOf(v.description), folder_name: v.folder_name };
}

/** A path the launcher answers (the installation folder): text, else empty. */
export function readPath(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** The online count, pushed or asked for: a finite number, else unknown (null). */
export function readOnlineCount(v: unknown): number | null {
  return numberOrNull(isRecord(v) ? v.online_players : undefined);
}

/** The updater's check, as the page reads it. */
export interface UpdateCheck {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rid: number;
}

/** The updater's check reply: an update only when it is plainly available (`true`), names its
 *  version as a text and has the handle of its download; anything else is no update. */
export function readUpdateCheck(v: unknown): UpdateCheck | null {
  if (!isRecord(v) || v.available !== true) return null;
  const version = textOf(v.version);
  if (version === "" || typeof v.rid !== "number" || !Number.isInteger(v.rid)) return null;
  const check: UpdateCheck = { version, currentVersion: textOf(v.currentVersion), rid: v.rid };
  if (typeof v.date === "string") check.date = v.date;
  if (typeof v.body === "string") check.body = v.body;
  return check;
}
