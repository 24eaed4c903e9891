// The play hub, the middle panel: the header with the online count, the tabs, the match banner,
// one row per queue in its state with the reconnect rows of its matches, the spectate rows, and
// the footer with "Fill party with bots" and "Manage Files". The queue lines and the spectate rows
// are drawn windowed, so a pushed list of thousands draws only what is in view.
import { CircleCheck, Clock, Eye, Flame, Gamepad2, HardDrive, Hourglass, LoaderCircle, Play, Search, Swords, TriangleAlert, Tv, Users, X, Zap } from "lucide";
import { dispatch, type State } from "../store";
import { normalizeQueueStatus, type QueueId } from "../rules/messages";
import {
  mmss,
  onlineCountText,
  queueRowState,
  quickJoinText,
  secondsSince,
  spawningText,
  toInteger,
  visibleQueues,
  type ActiveMatch,
  type QueueInfo,
  type RowState,
  type SpectateMatch,
} from "../rules/queue";
import { guard, html, icon, nothing, renderInto, type IconNode, type TemplateResult } from "../view";
import { windowed } from "../windowed";

const TABS: { view: string; label: string; node: IconNode }[] = [
  { view: "queues", label: "Primary", node: Swords },
  { view: "customs", label: "Customs", node: Gamepad2 },
  { view: "spectate", label: "Spectate", node: Eye },
];

function notice(node: IconNode, title: string, text?: string): TemplateResult {
  return html`<div class="hub-notice">
    ${icon(node, "h-10 w-10")}
    <p class="font-semibold text-realm-text">${title}</p>
    ${text ? html`<p class="text-sm text-realm-text-dim">${text}</p>` : nothing}
  </div>`;
}

function rowButton(label: string, node: IconNode, cls: string, action: string | null, queueId: QueueId, disabled = false): TemplateResult {
  return html`<button type="button" class="btn btn-sm ${cls} shrink-0" data-action=${action ?? nothing} data-queue-id=${String(queueId)} ?disabled=${disabled}>
    ${icon(node, "h-4 w-4")}<span>${label}</span>
  </button>`;
}

const ROW_LOOK: Record<RowState, { cls: string; node: IconNode }> = {
  "own-spawning": { cls: "spawning own", node: Flame },
  "own-searching": { cls: "searching own", node: Clock },
  "quick-join": { cls: "quick-join", node: Zap },
  preparing: { cls: "spawning", node: Flame },
  "party-start": { cls: "", node: Swords },
  "party-waiting": { cls: "", node: Swords },
  "join-queue": { cls: "", node: Swords },
};

function spinnerLine(text: string): TemplateResult {
  return html`${icon(LoaderCircle, "h-3.5 w-3.5 shrink-0", true)}<span class="truncate" title=${text}>${text}</span>`;
}

/** One queue's row in its state. */
function queueRow(s: State, q: QueueInfo, hasReconnects: boolean): TemplateResult {
  const stored = normalizeQueueStatus(s.queueStatuses.get(q.id));
  const own = normalizeQueueStatus(s.ui.queueStatus);
  const rowState = queueRowState(q.id, {
    inQueueFor: s.ui.inQueueFor,
    ownStatus: s.ui.queueStatus,
    storedStatus: s.queueStatuses.get(q.id),
    party: s.party,
    username: s.username,
  });
  const inQueue = s.ui.inQueueFor != null;
  let detail: TemplateResult;
  // The row's one button changes its look and label with the state, but stays the same element,
  // so a player who pressed it keeps the focus on it.
  let button: TemplateResult;
  let clock: TemplateResult | typeof nothing = nothing;
  switch (rowState) {
    case "own-spawning":
      detail = spinnerLine(spawningText(own));
      button = rowButton("Cancel", X, "btn-red", "cancel", q.id);
      break;
    case "own-searching":
      detail = html`<span>Players queueing: ${stored.players_in_queue}</span>`;
      clock = html`<span class="queue-time">${mmss(secondsSince(s.ui.queueStartTime, Date.now()))}</span>`;
      button = rowButton("Cancel", X, "btn-red", "cancel", q.id);
      break;
    case "quick-join":
      detail = html`<span class="truncate" title=${quickJoinText(stored)}>${quickJoinText(stored)}</span>`;
      button = rowButton("Quick Join", Zap, "btn-green", "start", q.id);
      break;
    case "preparing":
      detail = spinnerLine(spawningText(stored));
      button = rowButton("Preparing...", Hourglass, "btn-blue", null, q.id, true);
      break;
    default:
      detail = html`<span>Players in queue: ${stored.players_in_queue}</span>`;
      button =
        rowState === "party-waiting"
          ? rowButton("Waiting for Leader", Hourglass, "btn-outline", null, q.id, true)
          : rowButton(rowState === "party-start" ? "Start Queue" : "Join Queue", Play, "btn-gold", "start", q.id, inQueue);
  }
  const look = ROW_LOOK[rowState];
  const name = String(q.name ?? "");
  return html`<div class="queue-row ${look.cls} ${hasReconnects ? "has-reconnects" : ""}" data-queue-id=${String(q.id)} data-row-state=${rowState}>
    <div class="queue-icon">${icon(look.node, "h-5 w-5")}</div>
    <div class="min-w-0 flex-1">
      <div class="flex min-w-0 items-center gap-2">
        <span class="queue-name truncate font-semibold text-realm-text" title=${name}>${name}</span>
        ${rowState === "quick-join" ? html`<span class="badge-quick">Quick Join</span>` : nothing}
      </div>
      <div class="queue-detail flex min-w-0 items-center gap-1.5 text-xs text-realm-text-dim">${detail}</div>
    </div>
    <div class="flex shrink-0 items-center gap-3">${clock} ${button}</div>
  </div>`;
}

function reconnectRow(m: ActiveMatch, standalone: boolean, last = false): TemplateResult {
  const status = String(m.status ?? "");
  return html`<div class="reconnect-row ${standalone ? "standalone" : ""} ${last ? "last" : ""}">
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

// The queue tab as lines, one a row: the matches whose queue is not listed (above the queues),
// then each queue followed by the reconnect rows of its matches. Worked out once per list, not
// at every tick of the queue clock, so the windowed list keeps its lines.
const linesOf = memoLast((queueList: unknown, isDev: boolean, activeMatches: unknown): HubLine[] => {
  const queues = visibleQueues(queueList, isDev);
  const matches = (Array.isArray(activeMatches) ? activeMatches : []) as ActiveMatch[];
  const byQueue = new Map<unknown, ActiveMatch[]>(queues.map((q) => [q.id, []]));
  const unlisted: ActiveMatch[] = [];
  for (const m of matches) {
    const own = m && m.queue_id !== null ? byQueue.get(m.queue_id) : undefined;
    if (own) own.push(m);
    else if (m) unlisted.push(m);
  }
  const lines: HubLine[] = unlisted.map((m, i) => ({ kind: "unlisted", match: m, last: i === unlisted.length - 1 }));
  for (const q of queues) {
    const own = byQueue.get(q.id)!;
    lines.push({ kind: "queue", queue: q, joined: own.length > 0 });
    own.forEach((m, i) => lines.push({ kind: "match", match: m, last: i === own.length - 1 }));
  }
  return lines;
});

type HubLine = { kind: "queue"; queue: QueueInfo; joined: boolean } | { kind: "unlisted" | "match"; match: ActiveMatch; last: boolean };

/** The last result of `f`, kept while its arguments stay the same. */
function memoLast<A extends unknown[], R>(f: (...args: A) => R): (...args: A) => R {
  let args: A | null = null;
  let result: R;
  return (...now: A) => {
    if (!args || now.length !== args.length || now.some((a, i) => a !== args![i])) {
      args = now;
      result = f(...now);
    }
    return result;
  };
}

// A line of a hub list: its own box holds its margins, so its measured height is all it takes.
function hubLine(s: State, line: HubLine): TemplateResult {
  switch (line.kind) {
    case "unlisted":
      return html`<div class="window-line ${line.last ? "pb-3" : ""}">${reconnectRow(line.match, true)}</div>`;
    case "queue":
      return html`<div class="window-line"><div class="queue-group ${line.joined ? "joined" : ""}">${queueRow(s, line.queue, line.joined)}</div></div>`;
    case "match":
      return html`<div class="window-line"><div class="queue-group ${line.last ? "" : "joined"}">${reconnectRow(line.match, false, line.last)}</div></div>`;
  }
}

const lineKey = (line: HubLine): unknown => (line.kind === "queue" ? line.queue : line.match);

function tabContent(s: State): TemplateResult {
  if (!s.ui.gameFilesValidated) return notice(TriangleAlert, "Game files not ready", "Please verify and download game files to continue.");
  if (s.ui.playView === "customs") return notice(Gamepad2, "Customs coming soon");
  if (s.ui.playView === "spectate") {
    const matches = (Array.isArray(s.spectateMatches) ? s.spectateMatches : []) as SpectateMatch[];
    if (!matches.length) return notice(Eye, "No matches available to spectate");
    return html`<div class="hub-lines">
      ${windowed({ items: matches, key: (m) => m, item: (m) => html`<div class="window-line">${spectateRow(m)}</div>`, estimate: 74 })}
    </div>`;
  }
  const lines = linesOf(s.queueList, s.isDev, s.activeMatches);
  if (!lines.length) return notice(Search, "No queues available at the moment.");
  return html`<div class="hub-lines">${windowed({ items: lines, key: lineKey, item: (line) => hubLine(s, line), estimate: 74 })}</div>`;
}

function onHubClick(e: MouseEvent): void {
  const el = (e.target as Element | null)?.closest<HTMLElement>("[data-view], [data-action]");
  if (!el || (el instanceof HTMLButtonElement && el.disabled)) return;
  if (el.dataset.view) return dispatch({ type: "play/view", view: el.dataset.view });
  switch (el.dataset.action) {
    case "start": {
      const id = toInteger(el.dataset.queueId);
      if (id !== null) dispatch({ type: "queue/start", queueId: id });
      return;
    }
    case "cancel":
      return dispatch({ type: "queue/cancel" });
    case "spectate":
      return dispatch({ type: "match/spectate", address: el.dataset.ip ?? "", port: toInteger(el.dataset.port) });
    case "reconnect":
      return dispatch({ type: "match/reconnect", address: el.dataset.ip ?? "", port: toInteger(el.dataset.port) });
  }
}

export function bindPlayHub(): void {
  document.getElementById("play-hub-content")?.addEventListener("click", onHubClick);
}

// The hub's regions, each drawn again only when what it shows changed.
export function renderPlayHub(s: State): void {
  if (!s.isLoggedIn) return;
  const count = onlineCountText(s.onlinePlayers, s.onlinePushed);
  renderInto(
    "play-hub-header",
    guard(
      [count],
      () => html`<h3 class="panel-title mb-0">${icon(Swords)}Queues</h3>
        <div class="flex items-center gap-2 text-sm text-realm-text-dim">
          <span class="online-dot online"></span>
          <span><span id="online-count" class="font-mono font-semibold text-realm-text">${count}</span> Players Online</span>
        </div>`,
    ),
  );
  const view = s.ui.playView;
  renderInto(
    "play-tabs-container",
    guard(
      [view],
      () =>
        html`${TABS.map(
          (t) => html`<button type="button" class="play-tab ${view === t.view ? "active" : ""}" data-view=${t.view}>${icon(t.node, "h-4 w-4")}<span>${t.label}</span></button>`,
        )}`,
    ),
  );
  const own = s.ui.queueStatus ? normalizeQueueStatus(s.ui.queueStatus) : null;
  const found = !!own && own.is_in_match && own.statusType === "Found";
  renderInto(
    "match-status-banner-container",
    guard([found], () =>
      found
        ? html`<div class="match-banner">
            ${icon(CircleCheck, "h-7 w-7 shrink-0")}
            <div class="min-w-0">
              <p class="font-extrabold tracking-wide">MATCH READY!</p>
              <p class="text-sm text-realm-text-dim">Preparing to launch in a few seconds...</p>
            </div>
          </div>`
        : nothing,
    ),
  );
  const ui = s.ui;
  renderInto(
    "play-tab-content",
    guard(
      [ui.gameFilesValidated, view, ui.inQueueFor, ui.queueStatus, ui.queueStartTime, s.spectateMatches, s.queueList, s.isDev, s.activeMatches, s.queueStatuses, s.party, s.username, s.clock],
      () => tabContent(s),
    ),
  );
  renderInto(
    "play-hub-footer",
    guard([s.fillBots], () => html`<label class="flex items-center gap-2 text-sm text-realm-text-dim">
        <input
          id="fill-bots-checkbox"
          type="checkbox"
          class="accent-realm-gold"
          .checked=${s.fillBots}
          @change=${(e: Event) => dispatch({ type: "fillBots/set", on: (e.target as HTMLInputElement).checked })}
        />Fill party with bots
      </label>
      <button id="manage-files-button" type="button" class="btn btn-outline btn-sm" @click=${() => dispatch({ type: "files/open" })}>${icon(HardDrive)}<span>Manage Files</span></button>`),
  );
}
