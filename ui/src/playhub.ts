// The play hub, the middle panel: the queues with one row per queue, the reconnect and spectate
// rows, joining and leaving queues, the match-ready countdown, the game launch with its
// pre-launch dialog, and the poll for a match to rejoin.
import { invoke, type UnlistenFn } from "./bridge";
import { byId, errorText, listenEvent, showMessage } from "./helpers";
import { html, icon, nothing, renderInto, type TemplateResult } from "./view";
import { clearSessionTimer, currentSession, sessionInterval, state } from "./state";
import { isRecord, joinedStatus, normalizeQueueStatus, type NormalizedQueueStatus, type QueueId } from "./messages";
import {
  launchArguments,
  mmss,
  onlineCountText,
  queueRowState,
  quickJoinText,
  reconnectOutcome,
  secondsSince,
  spawningText,
  toInteger,
  visibleQueues,
  type ActiveMatch,
  type QueueInfo,
  type RowState,
  type SpectateMatch,
} from "./queue";
import { checkForLauncherUpdate } from "./version";
import { openFilesDialog } from "./files";
import { bindPreLaunch, closePreLaunch, holdPreLaunch, openPreLaunch, setPreLaunchProgress, showPreLaunchFailure } from "./prelaunch";
import { CircleCheck, Clock, Eye, Flame, Gamepad2, Hourglass, LoaderCircle, Play, Search, Swords, TriangleAlert, Tv, Users, X, Zap } from "lucide";

const QUEUE_CLOCK_MS = 1_000;
const COUNTDOWN_TICK_MS = 1_000;
const COUNTDOWN_TICKS = 5;
const RECONNECT_POLL_MS = 2_000;

// A timer of the sign-in it was started in: after a logout (which stops every session timer) it
// no longer counts as running, so the next sign-in starts its own.
class SessionTimer {
  private slot: { id: ReturnType<typeof setInterval>; session: number } | null = null;
  get running(): boolean {
    return this.slot !== null && this.slot.session === currentSession();
  }
  get held(): boolean {
    return this.slot !== null;
  }
  start(fn: () => void, ms: number): void {
    this.stop();
    this.slot = { id: sessionInterval(fn, ms), session: currentSession() };
  }
  stop(): void {
    if (this.slot) clearSessionTimer(this.slot.id);
    this.slot = null;
  }
}

const queueClock = new SessionTimer();
const reconnectPoll = new SessionTimer();

const activeMatches = () => state.activeMatches as ActiveMatch[];
const spectateMatches = () => state.spectateMatches as SpectateMatch[];
const ownStatus = (): NormalizedQueueStatus | null => (state.ui.queueStatus ? normalizeQueueStatus(state.ui.queueStatus) : null);

/** The sign-in is still the one that started the work. */
const sameSession = (session: number) => state.isLoggedIn && currentSession() === session;

export function traceQueueState(label: string, extra: Record<string, unknown> = {}): void {
  const own = ownStatus();
  console.log(`🎯 [${label}] Queue State:`, {
    inQueueFor: state.ui.inQueueFor,
    queueStartTime: state.ui.queueStartTime,
    queueStatus: own?.statusType ?? null,
    isInMatch: own?.is_in_match ?? false,
    canJoinMatch: own?.can_join_match ?? false,
    canSpectate: own?.can_spectate ?? false,
    isLaunchingGame: state.ui.isLaunchingGame,
    ...extra,
  });
}

// ---------------------------------------------------------------------------------------------
// Rendering

const TABS = [
  { view: "queues", label: "Primary", node: Swords },
  { view: "customs", label: "Customs", node: Gamepad2 },
  { view: "spectate", label: "Spectate", node: Eye },
];

/** The header's count and the tab bar anew, then the tab's content. */
export function renderPlayHub(): void {
  byId("online-count").textContent = onlineCountText(state.onlinePlayers);
  renderInto(
    "play-tabs-container",
    html`${TABS.map(
      (t) =>
        html`<button type="button" class="play-tab ${state.ui.playView === t.view ? "active" : ""}" data-view=${t.view}>
          ${icon(t.node, "h-4 w-4")}<span>${t.label}</span>
        </button>`,
    )}`,
  );
  renderPlayContent();
}

function notice(node: typeof Search, title: string, text?: string): TemplateResult {
  return html`<div class="hub-notice">
    ${icon(node, "h-10 w-10")}
    <p class="font-semibold text-realm-text">${title}</p>
    ${text ? html`<p class="text-sm text-realm-text-dim">${text}</p>` : nothing}
  </div>`;
}

/** The match banner and the active tab's content; a found match starts the countdown. */
export function renderPlayContent(): void {
  if (!state.isLoggedIn) return;
  const own = ownStatus();
  const found = !!own && own.is_in_match && own.statusType === "Found";
  renderInto(
    "match-status-banner-container",
    found
      ? html`<div class="match-banner">
          ${icon(CircleCheck, "h-7 w-7 shrink-0")}
          <div class="min-w-0">
            <p class="font-extrabold tracking-wide">MATCH READY!</p>
            <p class="text-sm text-realm-text-dim">Preparing to launch in a few seconds...</p>
          </div>
        </div>`
      : nothing,
  );
  if (found && !state.ui.isLaunchingGame && state.ui.launchCountdownInterval == null) startCountdown(own);
  renderInto("play-tab-content", tabContent());
}

function tabContent(): TemplateResult {
  if (!state.ui.gameFilesValidated)
    return notice(TriangleAlert, "Game files not ready", "Please verify and download game files to continue.");
  if (state.ui.playView === "customs") return notice(Gamepad2, "Customs coming soon");
  if (state.ui.playView === "spectate") {
    const matches = spectateMatches();
    return matches.length ? html`${matches.map(spectateRow)}` : notice(Eye, "No matches available to spectate");
  }
  const queues = visibleQueues(state.queueList, state.isDev);
  const matches = activeMatches();
  if (!queues.length && !matches.length) {
    if (queueClock.running && state.ui.inQueueFor == null) queueClock.stop();
    return notice(Search, "No queues available at the moment.");
  }
  // A match whose queue is not listed is still offered, above the queues.
  const listed = new Set(queues.map((q) => q.id));
  const unlisted = matches.filter((m) => !listed.has(m.queue_id));
  return html`${unlisted.length ? html`<div class="mb-3">${unlisted.map((m) => reconnectRow(m, true))}</div>` : nothing}
  ${queues.map((q) => {
    const own = matches.filter((m) => m.queue_id === q.id);
    return html`<div class="queue-group">${renderQueueRow(q, own.length > 0)}${own.map((m) => reconnectRow(m, false))}</div>`;
  })}`;
}

function rowButton(label: string, node: typeof Play, cls: string, action: string | null, queueId: QueueId, disabled = false): TemplateResult {
  return html`<button type="button" class="btn btn-sm ${cls} shrink-0" data-action=${action ?? nothing} data-queue-id=${String(queueId)} ?disabled=${disabled}>
    ${icon(node, "h-4 w-4")}<span>${label}</span>
  </button>`;
}

const ROW_LOOK: Record<RowState, { cls: string; node: typeof Play }> = {
  "own-spawning": { cls: "spawning own", node: Flame },
  "own-searching": { cls: "searching own", node: Clock },
  "quick-join": { cls: "quick-join", node: Zap },
  preparing: { cls: "spawning", node: Flame },
  "party-start": { cls: "", node: Swords },
  "party-waiting": { cls: "", node: Swords },
  "join-queue": { cls: "", node: Swords },
};

/** One queue's row in its state; starts the queue clock for the own searching row. */
export function renderQueueRow(q: QueueInfo, hasReconnects: boolean): TemplateResult {
  const stored = normalizeQueueStatus(state.queueStatuses.get(q.id));
  const own = normalizeQueueStatus(state.ui.queueStatus);
  const rowState = queueRowState(q.id, {
    inQueueFor: state.ui.inQueueFor,
    ownStatus: state.ui.queueStatus,
    storedStatus: state.queueStatuses.get(q.id),
    party: state.party,
    username: state.username,
  });
  if (rowState === "own-searching" && !queueClock.running) queueClock.start(() => renderPlayContent(), QUEUE_CLOCK_MS);
  if (!rowState.startsWith("own-") && queueClock.running && state.ui.inQueueFor == null) queueClock.stop();

  const inQueue = state.ui.inQueueFor != null;
  let detail: TemplateResult;
  let side: TemplateResult;
  switch (rowState) {
    case "own-spawning":
      detail = spinnerLine(spawningText(own));
      side = rowButton("Cancel", X, "btn-red", "cancel", q.id);
      break;
    case "own-searching":
      detail = html`<span>Players queueing: ${stored.players_in_queue}</span>`;
      side = html`<span class="queue-time">${mmss(secondsSince(state.ui.queueStartTime, Date.now()))}</span>
        ${rowButton("Cancel", X, "btn-red", "cancel", q.id)}`;
      break;
    case "quick-join":
      detail = html`<span class="truncate" title=${quickJoinText(stored)}>${quickJoinText(stored)}</span>`;
      side = rowButton("Quick Join", Zap, "btn-green", "start", q.id);
      break;
    case "preparing":
      detail = spinnerLine(spawningText(stored));
      side = rowButton("Preparing...", Hourglass, "btn-blue", null, q.id, true);
      break;
    default:
      detail = html`<span>Players in queue: ${stored.players_in_queue}</span>`;
      side =
        rowState === "party-waiting"
          ? rowButton("Waiting for Leader", Hourglass, "btn-outline", null, q.id, true)
          : rowButton(rowState === "party-start" ? "Start Queue" : "Join Queue", Play, "btn-gold", "start", q.id, inQueue);
  }
  const look = ROW_LOOK[rowState];
  return html`<div class="queue-row ${look.cls} ${hasReconnects ? "has-reconnects" : ""}" data-queue-id=${String(q.id)} data-row-state=${rowState}>
    <div class="queue-icon">${icon(look.node, "h-5 w-5")}</div>
    <div class="min-w-0 flex-1">
      <div class="flex min-w-0 items-center gap-2">
        <span class="queue-name truncate font-semibold text-realm-text" title=${String(q.name ?? "")}>${String(q.name ?? "")}</span>
        ${rowState === "quick-join" ? html`<span class="badge-quick">Quick Join</span>` : nothing}
      </div>
      <div class="queue-detail flex min-w-0 items-center gap-1.5 text-xs text-realm-text-dim">${detail}</div>
    </div>
    <div class="flex shrink-0 items-center gap-3">${side}</div>
  </div>`;
}

function spinnerLine(text: string): TemplateResult {
  return html`${icon(LoaderCircle, "h-3.5 w-3.5 shrink-0", true)}<span class="truncate" title=${text}>${text}</span>`;
}

export function renderReconnectRow(m: ActiveMatch): TemplateResult {
  return reconnectRow(m, true);
}

function reconnectRow(m: ActiveMatch, standalone: boolean): TemplateResult {
  const status = String(m.status ?? "");
  return html`<div class="reconnect-row ${standalone ? "standalone" : ""}">
    ${icon(Zap, "h-4 w-4 shrink-0 text-realm-blue-accent")}
    <span class="min-w-0 flex-1 truncate text-sm" title=${status}><span class="font-semibold text-realm-text">Active Match</span>
      <span class="text-realm-text-dim">(${status})</span></span>
    <button type="button" class="btn btn-blue btn-sm shrink-0" data-action="reconnect" data-ip=${String(m.server_ip ?? "")} data-port=${String(m.server_port ?? "")}>
      ${icon(Play, "h-4 w-4")}<span>Reconnect</span>
    </button>
  </div>`;
}

function spectateRow(m: SpectateMatch): TemplateResult {
  const name = String(m.queue_name ?? "");
  return html`<div class="queue-row spectate-row">
    <div class="queue-icon">${icon(Eye, "h-5 w-5")}</div>
    <div class="min-w-0 flex-1">
      <span class="block truncate font-semibold text-realm-text" title=${name}>${name}</span>
      <div class="flex flex-wrap items-center gap-x-3 gap-y-0.5 text-xs text-realm-text-dim">
        <span class="inline-flex items-center gap-1">${icon(Users, "h-3.5 w-3.5")}${String(m.players_remaining ?? 0)} players</span>
        <span class="inline-flex items-center gap-1">${icon(Eye, "h-3.5 w-3.5")}${String(m.spectator_count ?? 0)} spectating</span>
        <span class="inline-flex items-center gap-1 font-mono">${icon(Clock, "h-3.5 w-3.5")}${mmss(m.elapsed_seconds)}</span>
      </div>
    </div>
    <button type="button" class="btn btn-outline btn-sm shrink-0" data-action="spectate" data-ip=${String(m.server_ip ?? "")} data-port=${String(m.server_port ?? "")}>
      ${icon(Tv, "h-4 w-4")}<span>Spectate</span>
    </button>
  </div>`;
}

// ---------------------------------------------------------------------------------------------
// Queue

let joining = false;

/** Joins a queue after the launcher update check; one join at a time. */
export async function startQueue(queueId: QueueId): Promise<void> {
  if (state.ui.inQueueFor != null || joining) return;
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
  if (!(await checkForLauncherUpdate()) || !sameSession(session)) return;

  let reply: unknown;
  try {
    reply = await invoke("join_queue", { payload: { username: state.username, queue_id: queueId } });
  } catch (e) {
    traceQueueState("START_QUEUE_ERROR", { error: e });
    if (sameSession(session)) await showMessage(errorText(e), { title: "Error Joining Queue" }).catch(() => {});
    return;
  }
  if (!sameSession(session)) return;
  const r = isRecord(reply) ? reply : {};
  if (r.success && r.joined_prewarm) {
    traceQueueState("JOINED_PREWARM_SUCCESS");
    return;
  }
  if (r.success) {
    // A status pushed while the join was on its way already made a queue the player's own.
    if (state.ui.inQueueFor != null) return traceQueueState("START_QUEUE_SUCCESS", { joinedQueue: queueId, keptStatus: true });
    state.ui.inQueueFor = queueId;
    state.ui.queueStartTime = Date.now();
    state.ui.queueStatus = joinedStatus(queueId);
    traceQueueState("START_QUEUE_SUCCESS", { joinedQueue: queueId, initialStatus: state.ui.queueStatus });
    renderPlayContent();
    return;
  }
  const text = typeof r.message === "string" && r.message ? r.message : "Unknown error.";
  traceQueueState("START_QUEUE_FAILED", { error: text, raw: reply });
  await showMessage(text, { title: "Error Joining Queue" }).catch(() => {});
}

/** Leaves the queue (or the launch that a found match started); the page resets whatever the backend says. */
export async function cancelQueue(): Promise<void> {
  if (state.ui.inQueueFor == null && !state.ui.isLaunchingGame) return;
  traceQueueState("BEFORE_CANCEL_QUEUE");
  stopCountdown();
  const session = currentSession();
  try {
    await invoke("leave_queue", { username: state.username });
    traceQueueState("CANCEL_QUEUE_SUCCESS");
  } catch (e) {
    console.error("Failed to notify server of leaving queue:", e);
    traceQueueState("CANCEL_QUEUE_ERROR", { error: e });
  }
  if (!sameSession(session)) return;
  resetQueueState(true);
  console.log("UI state has been reset by cancelQueue.");
}

/** Back to no own queue: no status, no countdown, no clock; the active matches only when asked. */
export function resetQueueState(keepActiveMatches = false): void {
  if (state.ui.inQueueFor != null) state.queueStatuses.delete(state.ui.inQueueFor);
  state.ui.isLaunchingGame = false;
  state.ui.inQueueFor = null;
  state.ui.queueStartTime = null;
  state.ui.queueStatus = null;
  stopCountdown();
  queueClock.stop();
  if (!keepActiveMatches) state.activeMatches = [];
  renderPlayContent();
}

/** The party leader started a queue: it becomes the player's own queue, its status unchanged. */
export function adoptPartyQueue(queueId: unknown): void {
  state.ui.inQueueFor = (queueId ?? null) as QueueId | null;
  state.ui.queueStartTime = Date.now();
  renderPlayContent();
}

// ---------------------------------------------------------------------------------------------
// Match-ready countdown and launch

function startCountdown(own: NormalizedQueueStatus): void {
  state.ui.isLaunchingGame = true;
  state.ui.launchCountdown = COUNTDOWN_TICKS;
  const match = own.status.payload;
  state.ui.launchCountdownInterval = sessionInterval(() => {
    const left = (state.ui.launchCountdown ?? 1) - 1;
    state.ui.launchCountdown = left;
    if (left > 0) return renderPlayContent();
    stopCountdown();
    void launchMatch(match.server_ip, match.server_port);
  }, COUNTDOWN_TICK_MS);
}

function stopCountdown(): void {
  clearSessionTimer(state.ui.launchCountdownInterval);
  state.ui.launchCountdownInterval = null;
  state.ui.launchCountdown = null;
}

interface Launch {
  session: number;
  settled: boolean;
  stops: UnlistenFn[];
  release: () => void;
}

let launch: Launch | null = null;

/** Ends the launch once: its listeners go, and later outcomes of it find nothing to do. */
function settle(l: Launch): boolean {
  if (l.settled) return false;
  l.settled = true;
  for (const stop of l.stops) stop();
  l.stops = [];
  if (launch === l) launch = null;
  return true;
}

/** Starts the game for a match: a normal join (from the countdown), a spectate or a reconnect. */
export async function launchMatch(address: unknown, port: unknown, spectate = false, reconnect = false): Promise<void> {
  const normal = !spectate && !reconnect;
  if (normal && (!state.ui.gameFilesValidated || state.selected.classId == null)) {
    void showMessage("Game files are not ready or loadout is incomplete.", { title: "Cannot Launch", kind: "warning" }).catch(() => {});
    openFilesDialog();
    return;
  }
  // One launch at a time: the outcome events do not tell launches apart.
  if (launch) return;
  state.ui.isLaunchingGame = true;
  openPreLaunch("Preparing Launch", "Starting file verification...");
  const l: Launch = { session: currentSession(), settled: false, stops: [], release: holdPreLaunch() };
  launch = l;
  const selected = { ...state.selected };
  const party = state.party;
  const username = state.username;
  const fillBots = byId<HTMLInputElement>("fill-bots-checkbox").checked;

  // The first outcome of the launch is its only one; one that arrives after the sign-in ended
  // just closes the dialog.
  const outcome = (react: () => void) => {
    if (!settle(l)) return;
    if (sameSession(l.session)) react();
    else closePreLaunch();
    l.release();
  };
  const failed = (text: string) => {
    showPreLaunchFailure("Launch Aborted", text);
    // A normal join leaves its queue, so the found match does not start a new countdown; the
    // queue's reset clears the launching flag.
    if (normal) void cancelQueue();
    else state.ui.isLaunchingGame = false;
  };
  // A listener that arrives after the launch ended stops at once.
  const keep = (stop: UnlistenFn) => (l.settled ? stop() : l.stops.push(stop));
  const immediateFailure = (e: unknown) =>
    outcome(() => {
      console.error("Immediate launch command error:", e);
      failed(errorText(e));
    });

  try {
    const installPath = await invoke<string>("get_install_path");
    const args = launchArguments({
      installPath,
      version: state.gameUpdate.latestVersion,
      address,
      port,
      username,
      party,
      selected,
      spectate,
      reconnect,
      fillBots,
    });
    const success = await listenEvent<unknown>("game-launch-success", () =>
      outcome(() => {
        console.log("Received game-launch-success event from backend.");
        closePreLaunch();
        state.ui.isLaunchingGame = false;
        if (!spectate) resetQueueState(true);
      }),
    );
    keep(success);
    const failure = await listenEvent<unknown>("game-launch-failed", (payload) =>
      outcome(() => {
        console.error("Received game-launch-failed event:", payload);
        failed(String(payload ?? ""));
      }),
    );
    keep(failure);
    const progress = await listenEvent<{ progress?: unknown; status_text?: unknown }>("verification-progress", (p) =>
      setPreLaunchProgress(p?.progress, p?.status_text),
    );
    keep(progress);
    // A sign-in that ended meanwhile starts no game.
    if (l.settled || !sameSession(l.session)) return outcome(() => {});
    invoke("launch_game", args).catch(immediateFailure);
  } catch (e) {
    immediateFailure(e);
  }
}

/**
 * The end of a sign-in for the hub: no countdown, clock or poll any more, a running launch is
 * dropped and the pre-launch dialog closes, so nothing of it shows over the sign-in screen.
 */
export function endPlayHubSession(): void {
  stopCountdown();
  queueClock.stop();
  stopReconnectPoll();
  const running = launch;
  if (running && settle(running)) running.release();
  closePreLaunch();
}

// ---------------------------------------------------------------------------------------------
// Reconnect poll

export function startReconnectPoll(): void {
  stopReconnectPoll();
  if (!state.isLoggedIn) return;
  console.log("Starting periodic reconnect check (every 2 seconds).");
  void checkReconnect();
  reconnectPoll.start(() => void checkReconnect(), RECONNECT_POLL_MS);
}

export function stopReconnectPoll(): void {
  if (!reconnectPoll.held) return;
  console.log("Stopping periodic reconnect check.");
  reconnectPoll.stop();
}

export async function checkReconnect(): Promise<void> {
  if (!state.isLoggedIn || !state.username) {
    stopReconnectPoll();
    return;
  }
  const session = currentSession();
  let reply: unknown;
  try {
    reply = await invoke("check_for_reconnect", { username: state.username });
  } catch (e) {
    console.error("Error during reconnect check:", e);
    return;
  }
  if (!sameSession(session)) return;
  const outcome = reconnectOutcome(activeMatches(), reply, state.ui.isLaunchingGame);
  if (outcome.note) console.log(outcome.note, ...(outcome.changed && outcome.matches.length ? [outcome.matches[0]] : []));
  if (!outcome.changed) return;
  state.activeMatches = outcome.matches;
  renderPlayContent();
}

// ---------------------------------------------------------------------------------------------
// Reactions

function onHubClick(e: MouseEvent): void {
  const el = (e.target as Element | null)?.closest<HTMLElement>("[data-view], [data-action]");
  if (!el || (el instanceof HTMLButtonElement && el.disabled)) return;
  if (el.dataset.view) {
    state.ui.playView = el.dataset.view;
    renderPlayHub();
    return;
  }
  switch (el.dataset.action) {
    case "start": {
      const id = toInteger(el.dataset.queueId);
      if (id !== null) void startQueue(id);
      break;
    }
    case "cancel":
      void cancelQueue();
      break;
    case "spectate":
      void launchMatch(el.dataset.ip ?? "", toInteger(el.dataset.port), true, false);
      break;
    case "reconnect":
      void launchMatch(el.dataset.ip ?? "", toInteger(el.dataset.port), false, true);
      break;
  }
}

export function bindPlayHub(): void {
  byId("play-hub-content").addEventListener("click", onHubClick);
}

export function bindPreLaunchDialog(): void {
  bindPreLaunch();
}
