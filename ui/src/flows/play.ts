// The play hub's sequences: joining and leaving queues, the queue clock, the match-ready
// countdown, the game launch with its pre-launch dialog, the poll for a match to rejoin, and the
// backend's error notices.
import { dispatch, getState, type State } from "../store";
import type { Session } from "../session";
import { isRecord, normalizeQueueStatus, type NormalizedQueueStatus, type QueueId } from "../rules/messages";
import { launchArguments, reconnectOutcome } from "../rules/queue";
import { readPath, readReconnectReply } from "../rules/decode";
import type { Action } from "../actions";
import { checkForLauncherUpdate } from "./launcher-update";
import { openFilesDialog } from "./files";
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

// The queue clock ticks while the own searching row shows; a found match with nothing launching
// starts the countdown, whose last tick launches it. The timers follow the state.
function followHub(session: Session, s: State): void {
  if (!s.isLoggedIn) return;
  const own = ownStatus(s);
  const searching = s.ui.inQueueFor != null && own?.statusType !== "Spawning";
  if (searching && !session.has("queue-clock")) session.repeat("queue-clock", QUEUE_CLOCK_MS, () => dispatch({ type: "clock/tick" }));
  else if (s.ui.inQueueFor == null) session.stop("queue-clock");
  if (s.ui.launchCountdown === null) session.stop("countdown");
  else if (!session.has("countdown")) session.repeat("countdown", COUNTDOWN_TICK_MS, () => countdownTick(session));
  const found = !!own && own.is_in_match && own.statusType === "Found";
  if (found && !s.ui.isLaunchingGame && s.ui.launchCountdown === null) session.dispatch({ type: "countdown/start" });
}

function countdownTick(session: Session): void {
  session.dispatch({ type: "countdown/tick" });
  const s = getState();
  if ((s.ui.launchCountdown ?? 0) > 0) return;
  const match = s.play.countdownMatch;
  session.dispatch({ type: "countdown/stop" });
  void launchMatch(session, match?.server_ip, match?.server_port);
}

// ---- queues ----

/** Joins a queue after the launcher update check; one join at a time. */
export async function startQueue(session: Session, queueId: QueueId): Promise<void> {
  const s = getState();
  if (s.ui.inQueueFor != null || s.play.joining) return;
  session.dispatch({ type: "queue/joining", on: true });
  try {
    await joinQueue(session, queueId);
  } finally {
    session.dispatch({ type: "queue/joining", on: false });
  }
}

async function joinQueue(session: Session, queueId: QueueId): Promise<void> {
  traceQueueState("BEFORE_START_QUEUE", { attemptingToJoin: queueId });
  // An available launcher update or a failed check stops the join, with their dialogs; a sign-in
  // that ended meanwhile joins nothing.
  if (!(await checkForLauncherUpdate()) || !session.active()) return;

  let reply: unknown;
  try {
    reply = await session.call("join_queue", { payload: { username: getState().username, queue_id: queueId } });
  } catch (e) {
    traceQueueState("START_QUEUE_ERROR", { error: e });
    await showMessage(errorText(e), { title: "Error Joining Queue" }).catch(() => {});
    return;
  }
  const r = isRecord(reply) ? reply : {};
  if (r.success && r.joined_prewarm) {
    traceQueueState("JOINED_PREWARM_SUCCESS");
    return;
  }
  if (r.success) {
    // A status pushed while the join was on its way already made a queue the player's own.
    if (getState().ui.inQueueFor != null) return traceQueueState("START_QUEUE_SUCCESS", { joinedQueue: queueId, keptStatus: true });
    session.dispatch({ type: "queue/joined", queueId, now: Date.now() });
    traceQueueState("START_QUEUE_SUCCESS", { joinedQueue: queueId, initialStatus: getState().ui.queueStatus });
    return;
  }
  const text = typeof r.message === "string" && r.message ? r.message : "Unknown error.";
  traceQueueState("START_QUEUE_FAILED", { error: text, raw: reply });
  await showMessage(text, { title: "Error Joining Queue" }).catch(() => {});
}

/** Leaves the queue (or the launch that a found match started); the page resets whatever the backend says. */
export async function cancelQueue(session: Session): Promise<void> {
  const s = getState();
  if (s.ui.inQueueFor == null && !s.ui.isLaunchingGame) return;
  traceQueueState("BEFORE_CANCEL_QUEUE");
  session.dispatch({ type: "countdown/stop" });
  try {
    await session.call("leave_queue", { username: s.username });
    traceQueueState("CANCEL_QUEUE_SUCCESS");
  } catch (e) {
    console.error("Failed to notify server of leaving queue:", e);
    traceQueueState("CANCEL_QUEUE_ERROR", { error: e });
  }
  session.dispatch({ type: "queue/reset", keepActiveMatches: true });
  console.log("UI state has been reset by cancelQueue.");
}

// ---- the launch ----

/** Starts the game for a match: a normal join (from the countdown), a spectate or a reconnect. */
export async function launchMatch(session: Session, address: unknown, port: unknown, spectate = false, reconnect = false): Promise<void> {
  const s = getState();
  const normal = !spectate && !reconnect;
  if (normal && (!s.ui.gameFilesValidated || s.selected.classId == null)) {
    void showMessage("Game files are not ready or loadout is incomplete.", { title: "Cannot Launch", kind: "warning" }).catch(() => {});
    openFilesDialog();
    return;
  }
  // One launch at a time: the outcome events do not tell launches apart.
  if (s.play.launch) return;
  // Numbered here: the start may wait behind the action that asked for the launch.
  const id = session.page.serial();
  session.dispatch({ type: "launch/start", id, normal, spectate });
  const current = () => getState().play.launch?.id === id;
  // The first outcome of the launch is its only one.
  const immediateFailure = (e: unknown) => {
    if (!current()) return;
    console.error("Immediate launch command error:", e);
    session.dispatch({ type: "launch/failedAtOnce", text: errorText(e) });
  };
  try {
    const installPath = readPath(await session.call<unknown>("get_install_path"));
    const now = getState();
    if (!current()) return;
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
    session.call("launch_game", args).catch(immediateFailure);
  } catch (e) {
    immediateFailure(e);
  }
}

function onLaunchOutcome(session: Session, a: Action, before: State): void {
  const l = before.play.launch;
  if (!l) return;
  if (a.type === "native/game-launch-success") console.log("Received game-launch-success event from backend.");
  else if (a.type === "native/game-launch-failed") {
    console.error("Received game-launch-failed event:", a.text);
    // A normal join leaves its queue, so the found match does not start a new countdown.
    if (l.normal) void cancelQueue(session);
  }
}

/**
 * The end of a sign-in for the hub: no countdown, clock or poll any more, a running launch is
 * dropped and the pre-launch dialog closes, so nothing of it shows over the sign-in screen.
 */
export function endPlay(session: Session | null): void {
  if (session) stopReconnectPoll(session);
  session?.stop("countdown");
  session?.stop("queue-clock");
  dispatch({ type: "play/ended" });
}

// ---- the reconnect poll ----

export function startReconnectPoll(session: Session): void {
  stopReconnectPoll(session);
  if (!getState().isLoggedIn) return;
  console.log("Starting periodic reconnect check (every 2 seconds).");
  void checkReconnect(session);
  session.repeat("reconnect-poll", RECONNECT_POLL_MS, () => void checkReconnect(session));
}

export function stopReconnectPoll(session: Session): void {
  if (!session.has("reconnect-poll")) return;
  console.log("Stopping periodic reconnect check.");
  session.stop("reconnect-poll");
}

async function checkReconnect(session: Session): Promise<void> {
  const s = getState();
  if (!s.isLoggedIn || !s.username) {
    stopReconnectPoll(session);
    return;
  }
  let reply: unknown;
  try {
    reply = await session.call("check_for_reconnect", { username: s.username });
  } catch (e) {
    console.error("Error during reconnect check:", e);
    return;
  }
  const now = getState();
  const result = reconnectOutcome(now.activeMatches, readReconnectReply(reply), now.ui.isLaunchingGame);
  if (result.note) console.log(result.note, ...(result.changed && result.matches.length ? [result.matches[0]] : []));
  if (result.changed) session.dispatch({ type: "activeMatches/set", matches: result.matches });
}

// ---- the backend's notices ----

async function onServerError(session: Session, payload: unknown): Promise<void> {
  const text = typeof payload === "string" ? payload : JSON.stringify(payload ?? null);
  await showMessage(text, { title: "Server Error", kind: "error" }).catch(() => {});
  if (getState().isLoggedIn) session.dispatch({ type: "queue/reset", keepActiveMatches: false });
}

/** The hub's effects of one action: its timers, a launch's outcome, the backend's error notices. */
export function followPlay(session: Session | null, a: Action, before: State, after: State): void {
  if (!session) return;
  followHub(session, after);
  if (a.type === "native/game-launch-success" || a.type === "native/game-launch-failed") onLaunchOutcome(session, a, before);
  else if (a.type === "socket/message" && isRecord(a.message) && a.message.type === "Error")
    void onServerError(session, a.message.payload).catch((e) => console.error("Error handling WebSocket message:", a.message, e));
}
