// The rules behind the backend's WebSocket messages: the page's form of a queue status, how a
// pushed queue status changes the player's own queue, where a chat message goes, and how a
// post-launch check result reads. Pure functions over plain records: nothing here touches the
// page, so they run the same in the window and in Node's test runner.

/** A queue id as the backend sends it (an integer, the same type as the ids of the queue list). */
export type QueueId = number;

export interface StatusPayload {
  queue_id: QueueId | null;
  status_message?: unknown;
  percentage?: unknown;
  server_ip?: unknown;
  server_port?: unknown;
  [member: string]: unknown;
}

/** The page's own form of every queue status it keeps. */
export interface NormalizedQueueStatus {
  status: { type: string; payload: StatusPayload };
  players_in_queue: number;
  match_found_at: unknown;
  is_in_match: boolean;
  can_join_match: boolean;
  can_spectate: boolean;
  statusType: string;
  queueId: QueueId | null;
}

type Rec = Record<string, unknown>;

export function isRecord(v: unknown): v is Rec {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function finiteNumber(v: unknown): number {
  if (typeof v === "number") return Number.isFinite(v) ? v : 0;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

/**
 * Brings a queue status (a pushed message, the status itself, a stored record or nothing) into
 * the page's form. Normalising a normalised record gives the same record.
 */
export function normalizeQueueStatus(input?: unknown): NormalizedQueueStatus {
  const outer = isRecord(input) ? input : {};
  const picked = outer.payload != null ? outer.payload : outer;
  const source: Rec = isRecord(picked) ? picked : {};
  const received: Rec = isRecord(source.status) ? source.status : {};
  const type = (received.type ?? "Searching") as string;
  const receivedPayload: Rec = isRecord(received.payload) ? received.payload : {};
  const queueId = (receivedPayload.queue_id ?? null) as QueueId | null;
  const { queue_id: _ignored, ...rest } = receivedPayload;
  return {
    status: { type, payload: { queue_id: queueId, ...rest } },
    players_in_queue: finiteNumber(source.players_in_queue),
    match_found_at: source.match_found_at ?? null,
    is_in_match: Boolean(source.is_in_match),
    can_join_match: Boolean(source.can_join_match),
    can_spectate: Boolean(source.can_spectate),
    statusType: type,
    queueId,
  };
}

/** Searching, nobody queueing, no match and nothing to join. */
export function isIdleStatus(u: NormalizedQueueStatus): boolean {
  return u.statusType === "Searching" && u.players_in_queue === 0 && !u.is_in_match && !u.can_join_match;
}

/** The queue fields of the client state that the queue messages change. */
export interface QueueFields {
  queueStatuses: Map<QueueId, NormalizedQueueStatus>;
  ui: {
    inQueueFor: QueueId | null;
    queueStatus: NormalizedQueueStatus | null;
    queueStartTime: number | null;
    isLaunchingGame: boolean;
  };
}

/** What the page does after a queue status: nothing more, reset the own queue, or render. */
export type QueueReaction = "ignore" | "reset" | "render";

/** Applies one pushed queue status to the queue fields; `now` in milliseconds. */
export function applyQueueStatusUpdate(s: QueueFields, raw: unknown, now: number): QueueReaction {
  const u = normalizeQueueStatus(raw);
  const q = u.queueId;
  const ownId = s.ui.queueStatus ? normalizeQueueStatus(s.ui.queueStatus).queueId : null;
  if (q !== null) {
    s.queueStatuses.set(q, u);
    if (isIdleStatus(u) && q !== s.ui.inQueueFor && q !== ownId) s.queueStatuses.delete(q);
  }
  if (u.is_in_match || (s.ui.inQueueFor != null && s.ui.inQueueFor === q)) {
    const held = s.ui.queueStatus ? normalizeQueueStatus(s.ui.queueStatus) : null;
    // A match found again while its launch runs changes nothing the player sees.
    if (u.statusType === "Found" && held?.statusType === "Found" && s.ui.isLaunchingGame) return "ignore";
    s.ui.queueStatus = u;
    if (u.is_in_match && s.ui.inQueueFor == null && q !== null) {
      s.ui.inQueueFor = q;
      s.ui.queueStartTime = now;
    }
  }
  if (isIdleStatus(u) && !s.ui.isLaunchingGame && (s.ui.inQueueFor ?? null) === q) return "reset";
  return "render";
}

/** The status a successful join starts with. */
export function joinedStatus(queueId: QueueId): NormalizedQueueStatus {
  return normalizeQueueStatus({
    status: { type: "Searching", payload: { queue_id: queueId } },
    players_in_queue: 1,
    match_found_at: null,
    is_in_match: false,
    can_join_match: false,
    can_spectate: false,
  });
}

/**
 * Takes over the queue part of a sign-in reply: the player's own status (and own queue when it
 * says the player has a match), and a spectatable status per match open to spectators.
 */
export function restoreQueueState(s: QueueFields, initialStatus: unknown, spectatable: unknown, now: number): void {
  if (initialStatus) {
    const status = normalizeQueueStatus(initialStatus);
    s.ui.queueStatus = status;
    if (status.queueId !== null) s.queueStatuses.set(status.queueId, status);
    if (status.is_in_match) {
      s.ui.inQueueFor = status.queueId;
      s.ui.queueStartTime = now;
    }
  }
  for (const m of Array.isArray(spectatable) ? spectatable : []) {
    if (!isRecord(m) || m.queue_id == null || m.can_spectate !== true) continue;
    const queueId = m.queue_id as QueueId;
    s.queueStatuses.set(
      queueId,
      normalizeQueueStatus({
        status: { type: "Found", payload: { queue_id: queueId, server_ip: m.server_ip, server_port: m.server_port } },
        players_in_queue: 0,
        match_found_at: null,
        is_in_match: false,
        can_join_match: false,
        can_spectate: true,
      }),
    );
  }
}

// ---------------------------------------------------------------------------------------------
// Post-launch check

/** The game-files states that fail a post-launch check (they are reported to the backend). */
export function checkFailed(status: unknown): boolean {
  return status === "corruptOrModified" || status === "updateRequired" || status === "notInstalled";
}

/**
 * A progress report that ends a verification run without a failure. The report of the last
 * file ("Verifying: {path} (n/n)") already stands at 1 but is not the end: the run's verdict
 * follows it.
 */
export function progressCompletes(report: unknown): boolean {
  if (!isRecord(report)) return false;
  const progress = typeof report.progress === "number" ? report.progress : Number(report.progress);
  const text = String(report.status_text ?? "");
  return progress >= 1 && !text.includes("failed") && !text.startsWith("Verifying: ");
}
