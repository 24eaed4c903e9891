// The play hub's sequences: joining and leaving queues, the queue clock, the match-ready
// countdown, the game launch with its pre-launch dialog, the poll for a match to rejoin, and the
// backend's error notices.
import { invoke } from "../bridge";
import { dispatch, getState, onAction, subscribe, type State } from "../store";
import { currentSession, type Timer } from "../session";
import { isRecord, normalizeQueueStatus, type NormalizedQueueStatus, type QueueId } from "../rules/messages";
import { launchArguments, reconnectOutcome } from "../rules/queue";
import { readReconnectReply } from "../rules/decode";
import type { Action } from "../actions";
import { checkForLauncherUpdate } from "./launcher-update";
import { openFilesDialog } from "./files";
import { holdPreLaunch, openPreLaunch, showPreLaunchFailure, closePreLaunch } from "./prelaunch";
import { errorText, showMessage } from "./dialogs";

const QUEUE_CLOCK_MS = 1_000;
const COUNTDOWN_TICK_MS = 1_000;
const RECONNECT_POLL_MS = 2_000;

const ownStatus = (s: State): NormalizedQueueStatus | null => (s.ui.queueStatus ? normalizeQueueStatus(s.ui.queueStatus) : null);

function traceQueueState(label: string, extra: Record<string, unknown> = {}): void {
  const s = getState();
  const own = ownStatus(s);
  console.log(`🎯 [${label}] Queue State:`, {
    inQueueFor: s.ui.inQueueFor,
    queueStartTime: s.ui.queueStartTime,
    queueStatus: own?.statusType ?? null,
    isInMatch: own?.is_in_match ?? false,
    canJoinMatch: own?.can_join_match ?? false,
    canSpectate: own?.can_spectate ?? false,
    isLaunchingGame: s.ui.isLaunchingGame,
    ...extra,
  });
}

// ---- the timers the hub's state asks for ----

let queueClock: Timer | null = null;
let countdown: { timer: Timer; match: NormalizedQueueStatus["status"]["payload"] } | null = null;

function stopClock(): void {
  currentSession()?.clear(queueClock);
  queueClock = null;
}

function stopCountdown(): void {
  if (countdown) currentSession()?.clear(countdown.timer);
  countdown = null;
  dispatch({ type: "countdown/stop" });
}

// The queue clock ticks while the own searching row shows; a found match with nothing launching
// starts the countdown, whose last tick launches it.
function followHub(s: State): void {
  const session = currentSession();
  if (!s.isLoggedIn || !session?.active()) return;
  const own = ownStatus(s);
  const searching = s.ui.inQueueFor != null && own?.statusType !== "Spawning";
  if (searching && queueClock === null) queueClock = session.every(QUEUE_CLOCK_MS, () => dispatch({ type: "clock/tick" }));
  else if (!searching && queueClock !== null && s.ui.inQueueFor == null) stopClock();
  const found = !!own && own.is_in_match && own.statusType === "Found";
  if (found && own && !s.ui.isLaunchingGame && countdown === null) startCountdown(own);
}

function startCountdown(own: NormalizedQueueStatus): void {
  const session = currentSession();
  if (!session) return;
  const match = own.status.payload;
  const timer = session.every(COUNTDOWN_TICK_MS, () => {
    dispatch({ type: "countdown/tick" });
    if ((getState().ui.launchCountdown ?? 0) > 0) return;
    stopCountdown();
    void launchMatch(match.server_ip, match.server_port);
  });
  countdown = { timer, match };
  dispatch({ type: "countdown/start" });
}

// ---- queues ----

let joining = false;

/** Joins a queue after the launcher update check; one join at a time. */
export async function startQueue(queueId: QueueId): Promise<void> {
  if (getState().ui.inQueueFor != null || joining) return;
  joining = true;
  try {
    await joinQueue(queueId);
  } finally {
    joining = false;
  }
}

async function joinQueue(queueId: QueueId): Promise<void> {
  traceQueueState("BEFORE_START_QUEUE", { attemptingToJoin: queueId });
  const session = currentSession();
  // An available launcher update or a failed check stops the join, with their dialogs.
  if (!(await checkForLauncherUpdate()) || !session?.active()) return;

  let reply: unknown;
  try {
    reply = await invoke("join_queue", { payload: { username: getState().username, queue_id: queueId } });
  } catch (e) {
    traceQueueState("START_QUEUE_ERROR", { error: e });
    if (session.active()) await showMessage(errorText(e), { title: "Error Joining Queue" }).catch(() => {});
    return;
  }
  if (!session.active()) return;
  const r = isRecord(reply) ? reply : {};
  if (r.success && r.joined_prewarm) {
    traceQueueState("JOINED_PREWARM_SUCCESS");
    return;
  }
  if (r.success) {
    // A status pushed while the join was on its way already made a queue the player's own.
    if (getState().ui.inQueueFor != null) return traceQueueState("START_QUEUE_SUCCESS", { joinedQueue: queueId, keptStatus: true });
    dispatch({ type: "queue/joined", queueId, now: Date.now() });
    traceQueueState("START_QUEUE_SUCCESS", { joinedQueue: queueId, initialStatus: getState().ui.queueStatus });
    return;
  }
  const text = typeof r.message === "string" && r.message ? r.message : "Unknown error.";
  traceQueueState("START_QUEUE_FAILED", { error: text, raw: reply });
  await showMessage(text, { title: "Error Joining Queue" }).catch(() => {});
}

/** Leaves the queue (or the launch that a found match started); the page resets whatever the backend says. */
export async function cancelQueue(): Promise<void> {
  const s = getState();
  if (s.ui.inQueueFor == null && !s.ui.isLaunchingGame) return;
  traceQueueState("BEFORE_CANCEL_QUEUE");
  stopCountdown();
  const session = currentSession();
  try {
    await invoke("leave_queue", { username: s.username });
    traceQueueState("CANCEL_QUEUE_SUCCESS");
  } catch (e) {
    console.error("Failed to notify server of leaving queue:", e);
    traceQueueState("CANCEL_QUEUE_ERROR", { error: e });
  }
  if (!session?.active()) return;
  resetQueueState(true);
  console.log("UI state has been reset by cancelQueue.");
}

/** Back to no own queue: no status, no countdown, no clock; the active matches only when asked. */
function resetQueueState(keepActiveMatches = false): void {
  stopCountdown();
  stopClock();
  dispatch({ type: "queue/reset", keepActiveMatches });
}

// ---- the launch ----

interface Launch {
  session: number;
  normal: boolean;
  spectate: boolean;
  settled: boolean;
  release: () => void;
}

let launch: Launch | null = null;

/** Ends the launch once: later outcomes of it find nothing to do. */
function settle(l: Launch): boolean {
  if (l.settled) return false;
  l.settled = true;
  if (launch === l) launch = null;
  return true;
}

/** The first outcome of the launch is its only one; one that arrives after the sign-in ended just closes the dialog. */
function outcome(l: Launch, react: () => void): void {
  if (!settle(l)) return;
  if (currentSession()?.id === l.session && getState().isLoggedIn) react();
  else closePreLaunch();
  l.release();
}

function failed(l: Launch, text: string): void {
  showPreLaunchFailure("Launch Aborted", text);
  // A normal join leaves its queue, so the found match does not start a new countdown; the
  // queue's reset clears the launching flag.
  if (l.normal) void cancelQueue();
  else dispatch({ type: "launch/flag", on: false });
}

/** Starts the game for a match: a normal join (from the countdown), a spectate or a reconnect. */
export async function launchMatch(address: unknown, port: unknown, spectate = false, reconnect = false): Promise<void> {
  const s = getState();
  const normal = !spectate && !reconnect;
  if (normal && (!s.ui.gameFilesValidated || s.selected.classId == null)) {
    void showMessage("Game files are not ready or loadout is incomplete.", { title: "Cannot Launch", kind: "warning" }).catch(() => {});
    openFilesDialog();
    return;
  }
  const session = currentSession();
  // One launch at a time: the outcome events do not tell launches apart.
  if (launch || !session) return;
  dispatch({ type: "launch/flag", on: true });
  openPreLaunch("Preparing Launch", "Starting file verification...");
  const l: Launch = { session: session.id, normal, spectate, settled: false, release: holdPreLaunch() };
  launch = l;
  const immediateFailure = (e: unknown) =>
    outcome(l, () => {
      console.error("Immediate launch command error:", e);
      showPreLaunchFailure("Launch Aborted", errorText(e));
      dispatch({ type: "launch/flag", on: false });
    });
  try {
    const installPath = await invoke<string>("get_install_path");
    const now = getState();
    const args = launchArguments({
      installPath,
      version: now.gameUpdate.latestVersion,
      address,
      port,
      username: now.username,
      party: now.party,
      selected: { ...s.selected },
      spectate,
      reconnect,
      fillBots: now.fillBots,
    });
    // A sign-in that ended meanwhile starts no game.
    if (l.settled || !session.active()) return outcome(l, () => {});
    invoke("launch_game", args).catch(immediateFailure);
  } catch (e) {
    immediateFailure(e);
  }
}

function onLaunchEvent(a: Action): void {
  const l = launch;
  if (!l) return;
  if (a.type === "native/game-launch-success")
    outcome(l, () => {
      console.log("Received game-launch-success event from backend.");
      closePreLaunch();
      dispatch({ type: "launch/flag", on: false });
      if (!l.spectate) resetQueueState(true);
    });
  else if (a.type === "native/game-launch-failed")
    outcome(l, () => {
      console.error("Received game-launch-failed event:", a.payload);
      failed(l, String(a.payload ?? ""));
    });
  else if (a.type === "native/verification-progress") {
    const p = a.payload as { progress?: unknown; status_text?: unknown } | null;
    dispatch({ type: "prelaunch/set", patch: { progress: Number(p?.progress) || 0, status: String(p?.status_text ?? "") } });
  }
}

/**
 * The end of a sign-in for the hub: no countdown, clock or poll any more, a running launch is
 * dropped and the pre-launch dialog closes, so nothing of it shows over the sign-in screen.
 */
export function endPlay(): void {
  stopCountdown();
  stopClock();
  stopReconnectPoll();
  const running = launch;
  if (running && settle(running)) running.release();
  closePreLaunch();
}

// ---- the reconnect poll ----

let reconnectPoll: Timer | null = null;

export function startReconnectPoll(): void {
  stopReconnectPoll();
  const session = currentSession();
  if (!getState().isLoggedIn || !session) return;
  console.log("Starting periodic reconnect check (every 2 seconds).");
  void checkReconnect();
  reconnectPoll = session.every(RECONNECT_POLL_MS, () => void checkReconnect());
}

export function stopReconnectPoll(): void {
  if (reconnectPoll === null) return;
  console.log("Stopping periodic reconnect check.");
  currentSession()?.clear(reconnectPoll);
  reconnectPoll = null;
}

async function checkReconnect(): Promise<void> {
  const s = getState();
  const session = currentSession();
  if (!s.isLoggedIn || !s.username || !session) {
    stopReconnectPoll();
    return;
  }
  let reply: unknown;
  try {
    reply = await invoke("check_for_reconnect", { username: s.username });
  } catch (e) {
    console.error("Error during reconnect check:", e);
    return;
  }
  if (!session.active()) return;
  const now = getState();
  const result = reconnectOutcome(now.activeMatches, readReconnectReply(reply), now.ui.isLaunchingGame);
  if (result.note) console.log(result.note, ...(result.changed && result.matches.length ? [result.matches[0]] : []));
  if (result.changed) dispatch({ type: "activeMatches/set", matches: result.matches });
}

// ---- the backend's notices ----

async function onSocketMessage(message: unknown): Promise<void> {
  if (!isRecord(message)) return;
  if (message.type === "QueueStatusUpdate" || message.type === "PartyQueueUpdate") {
    // A reset by the reducer (an idle own status, a stopped party queue) stops the hub's timers too.
    const s = getState();
    if (s.ui.inQueueFor == null && !s.ui.isLaunchingGame) {
      if (countdown) stopCountdown();
      stopClock();
    }
    return;
  }
  if (message.type !== "Error") return;
  const session = currentSession();
  const text = typeof message.payload === "string" ? message.payload : JSON.stringify(message.payload ?? null);
  await showMessage(text, { title: "Server Error", kind: "error" }).catch(() => {});
  if (session?.active() && getState().isLoggedIn) resetQueueState(false);
}

/** Binds the hub's reactions to the store; called once at start-up. */
export function bindPlay(): void {
  subscribe(followHub);
  onAction((a) => {
    if (a.type === "socket/message") void onSocketMessage(a.message).catch((e) => console.error("Error handling WebSocket message:", a.message, e));
    else onLaunchEvent(a);
  });
}
