// The play hub's rules: which queues show, the state of a queue row, the clock texts, the
// arguments of a game launch, the reconnect poll's answer and the launcher update gate. Pure
// functions over plain records, free of the page, for the hub and for Node's test runner.
import { isRecord, normalizeQueueStatus, type NormalizedQueueStatus, type QueueId } from "./messages";

export interface QueueInfo {
  id: QueueId;
  name: string;
  is_dev_only?: boolean;
}

export interface ActiveMatch {
  instance_id: string;
  status: string;
  server_ip: string;
  server_port: number | null;
  queue_id: QueueId | null;
}

export interface SpectateMatch {
  queue_id: QueueId | null;
  queue_name: string;
  players_remaining: number;
  spectator_count: number;
  elapsed_seconds: number;
  server_ip: string;
  server_port: number | null;
}

/** The queues the player sees, in list order: developer-only ones only for developers. */
export function visibleQueues(list: unknown, isDev: boolean): QueueInfo[] {
  const queues = (Array.isArray(list) ? list : []).filter(isRecord) as unknown as QueueInfo[];
  return isDev ? queues : queues.filter((q) => !q.is_dev_only);
}

export type RowState = "own-spawning" | "own-searching" | "quick-join" | "preparing" | "party-start" | "party-waiting" | "join-queue";

export interface RowContext {
  inQueueFor: QueueId | null;
  ownStatus: unknown;
  storedStatus: unknown;
  party: unknown;
  username: string | null;
}

/** A party that counts as one: more than one member. */
export function partyRole(party: unknown, username: string | null): "none" | "leader" | "member" {
  if (!isRecord(party) || !Array.isArray(party.members) || party.members.length < 2) return "none";
  return party.leader === username ? "leader" : "member";
}

/** The state of one queue's row; the first that applies wins. */
export function queueRowState(queueId: QueueId, ctx: RowContext): RowState {
  if (ctx.inQueueFor != null && ctx.inQueueFor === queueId)
    return normalizeQueueStatus(ctx.ownStatus).statusType === "Spawning" ? "own-spawning" : "own-searching";
  const stored = normalizeQueueStatus(ctx.storedStatus);
  if (stored.can_join_match) return "quick-join";
  if (stored.statusType === "Spawning") return "preparing";
  const role = partyRole(ctx.party, ctx.username);
  if (role === "leader") return "party-start";
  if (role === "member") return "party-waiting";
  return "join-queue";
}

/** Whole seconds as mm:ss, each part at least two digits. */
export function mmss(totalSeconds: unknown): string {
  const n = Math.max(0, Math.floor(Number(totalSeconds) || 0));
  const pad = (v: number) => String(v).padStart(2, "0");
  return `${pad(Math.floor(n / 60))}:${pad(n % 60)}`;
}

/** Whole seconds since `start` (milliseconds); 0 when unset. */
export function secondsSince(start: number | null, now: number): number {
  return start == null ? 0 : Math.max(0, Math.floor((now - start) / 1000));
}

/** "Preparing server... (45%)": the status message and percentage of a server in preparation. */
export function spawningText(status: NormalizedQueueStatus): string {
  const p = status.status.payload;
  return `${String(p.status_message ?? "Preparing server...")} (${String(p.percentage ?? 0)}%)`;
}

export function quickJoinText(status: NormalizedQueueStatus): string {
  return String(status.status.payload.status_message ?? "A match is forming!");
}

/** The header's count: "--" when unknown or 0. */
export function onlineCountText(count: unknown): string {
  return count == null || count === 0 ? "--" : String(count);
}

/** An integer from a number or a decimal text (a page element's data), else null. */
export function toInteger(v: unknown): number | null {
  if (typeof v === "number") return Number.isInteger(v) ? v : null;
  if (typeof v === "string" && /^\s*-?\d+\s*$/.test(v)) return Number.parseInt(v, 10);
  return null;
}

export interface Loadout {
  classId: unknown;
  skinId: unknown;
  chickenId: unknown;
  mountId: unknown;
  contrailId: unknown;
  mapMarkerId: unknown;
}

/** What a spectate or a reconnect sends for an unset loadout id. */
export const LOADOUT_DEFAULTS = {
  classId: 2285,
  skinId: 14173,
  chickenId: 23274,
  mountId: 12616,
  contrailId: 23383,
  mapMarkerId: 24069,
} as const;

export interface LaunchInput {
  installPath: unknown;
  version: unknown;
  address: unknown;
  port: unknown;
  username: string | null;
  party: unknown;
  selected: Loadout;
  spectate: boolean;
  reconnect: boolean;
  fillBots: boolean;
}

/** The arguments of `launch_game`, in the command's order. */
export function launchArguments(i: LaunchInput): Record<string, unknown> {
  const withDefaults = i.spectate || i.reconnect;
  const id = (key: keyof Loadout) => {
    const v = i.selected[key];
    if (withDefaults && v == null) return LOADOUT_DEFAULTS[key];
    return toInteger(v) ?? v;
  };
  const partyId = isRecord(i.party) && i.party.id != null ? String(i.party.id) : null;
  return {
    installPath: i.installPath,
    version: i.version,
    serverIp: i.address,
    serverPort: toInteger(i.port) ?? i.port,
    username: i.username,
    partyId,
    classId: id("classId"),
    skinId: id("skinId"),
    headId: id("chickenId"),
    mountId: id("mountId"),
    contrailId: id("contrailId"),
    mapMarkerId: id("mapMarkerId"),
    fillTeamWithBots: i.spectate ? false : i.fillBots,
    fillTeamWithHumans: false,
    isReconnect: i.reconnect,
  };
}

export interface ReconnectOutcome {
  matches: ActiveMatch[];
  changed: boolean;
  note: string | null;
}

/** How one reconnect-check reply changes the list of matches the player can rejoin. */
export function reconnectOutcome(current: ActiveMatch[], reply: unknown, launching: boolean): ReconnectOutcome {
  const found = isRecord(reply) && reply.success && isRecord(reply.active_match) ? (reply.active_match as unknown as ActiveMatch) : null;
  if (found) {
    if (current.length === 0 || current[0]?.instance_id !== found.instance_id)
      return { matches: [found], changed: true, note: "Active match found or changed. Updating UI." };
    return { matches: current, changed: false, note: null };
  }
  if (launching) return { matches: current, changed: false, note: "Ignoring negative reconnect check during launch sequence..." };
  if (current.length > 0)
    return { matches: [], changed: true, note: "Active match ended or is no longer available. Clearing active match list." };
  return { matches: current, changed: false, note: null };
}

