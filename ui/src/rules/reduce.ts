// The reducers: every change of the page's state, one entry per action type. Each takes the state
// and the action and returns the next state, sharing what did not change; nothing else writes
// state. Pure functions, tested in Node.
import { applyQueueStatusUpdate, isRecord, joinedStatus, normalizeQueueStatus, progressCompletes, restoreQueueState, type QueueFields, type QueueId } from "./messages";
import { clampPercent, componentOutcome, downloadOutcome, filesView, speedText, type StatusPart } from "./files";
import type { DownloadReport, VerificationReport } from "./decode";
import { bookMessages, isDmChannel, partyChannel, readChatMessage, readChannelList, readInvites, readParty, GLOBAL_CHANNEL, type ChatMessage } from "./social";
import { itemTab } from "./loadout";
import { listOf, readActiveMatch, readCatalogue, readQueue, readServer } from "./decode";
import type { ActiveMatch, SpectateMatch } from "./queue";
import {
  initialPlay,
  type ApiConfig,
  initialSettings,
  preLaunchLook,
  resetForLogout,
  type AuthState,
  type ChatState,
  type DiscordState,
  type FilesState,
  type GameUpdate,
  type ItemType,
  type LaunchRun,
  type MandatoryState,
  type PreLaunchState,
  type Selected,
  type ServerLook,
  type SettingsView,
  type SettingsWindowState,
  type State,
  type StatusLine,
  type UpdateDialogState,
  type ViewState,
} from "./state";

type R<A> = (s: State, a: A) => State;

const listOr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function member(obj: unknown, key: string): unknown {
  return obj && typeof obj === "object" ? (obj as Record<string, unknown>)[key] : undefined;
}

function withUi(s: State, patch: Partial<ViewState>): State {
  return { ...s, ui: { ...s.ui, ...patch } };
}

function copyChat(c: ChatState): ChatState {
  return { messages: new Map(c.messages), openChannels: [...c.openChannels], activeChannel: c.activeChannel, closedDms: new Set(c.closedDms), unreadChannels: new Set(c.unreadChannels) };
}

/** Runs a rule that changes the queue fields in place on copies of them. */
function withQueueFields<T>(s: State, change: (q: QueueFields) => T): [State, T] {
  const q: QueueFields = { queueStatuses: new Map(s.queueStatuses), ui: { ...s.ui } };
  const out = change(q);
  return [{ ...s, queueStatuses: q.queueStatuses, ui: { ...s.ui, ...q.ui } }, out];
}

/** Back to no own queue: no status, no countdown, no clock; the active matches only when asked. */
function resetQueue(s: State, keepActiveMatches: boolean): State {
  const statuses = new Map(s.queueStatuses);
  if (s.ui.inQueueFor != null) statuses.delete(s.ui.inQueueFor);
  return {
    ...s,
    queueStatuses: statuses,
    play: { ...s.play, countdownMatch: null },
    activeMatches: keepActiveMatches ? s.activeMatches : [],
    ui: { ...s.ui, isLaunchingGame: false, inQueueFor: null, queueStartTime: null, queueStatus: null, launchCountdown: null },
  };
}

/** The first pending invitation shows while the dialog is closed; none pending closes it. */
function showInvite(s: State): State {
  const invites = s.isLoggedIn ? readInvites(s.partyInvites) : [];
  if (invites.length > 0 && s.shownInvite === null) return { ...s, shownInvite: invites[0] };
  if (invites.length === 0 && s.shownInvite !== null) return { ...s, shownInvite: null };
  return s;
}

/** Books arriving chat messages (socket payloads, in order) as one change. */
function receiveChats(s: State, payloads: readonly unknown[]): State {
  const messages = payloads.map(readChatMessage).filter((m): m is ChatMessage => m !== null);
  const chat = bookMessages(s.chat, messages, { doNotDisturb: s.doNotDisturb, own: s.username, showingChat: s.ui.socialView === "chat" });
  return chat ? { ...s, chat } : s;
}

/** One parsed socket message; kinds without a state change (and unknown ones) leave it as it is. */
function socketMessage(s: State, message: unknown, now: number): State {
  if (!isRecord(message)) return s;
  const payload = message.payload;
  switch (message.type) {
    case "PartyStateUpdate": {
      if (!isRecord(payload)) return s;
      let next: State = { ...s, party: payload.party ?? null, partyInvites: Array.isArray(payload.invites) ? payload.invites : [] };
      next = showInvite(next);
      const party = readParty(next.party);
      if (party?.id) {
        const channel = partyChannel(party.id);
        if (!next.chat.openChannels.includes(channel)) next = { ...next, chat: { ...next.chat, openChannels: [...next.chat.openChannels, channel] } };
      }
      return next;
    }
    case "QueueStatusUpdate": {
      const [next, reaction] = withQueueFields(s, (q) => applyQueueStatusUpdate(q, payload, now));
      return reaction === "reset" ? resetQueue(next, true) : next;
    }
    // The lists of these messages are read where they arrive (readSocketMessage).
    case "SpectateMatchUpdate":
      return { ...s, spectateMatches: listOr(member(payload, "matches")) as SpectateMatch[] };
    case "ActiveMatchesUpdate":
      return { ...s, activeMatches: listOr(payload) as ActiveMatch[] };
    case "PartyQueueUpdate": {
      const action = member(payload, "action");
      if (action === "started") return withUi(s, { inQueueFor: (member(payload, "queue_id") ?? null) as QueueId | null, queueStartTime: now });
      if (action === "stopped") return resetQueue(s, false);
      return s;
    }
    case "FriendListUpdate":
      return { ...s, friendsList: Array.isArray(payload) ? payload : [] };
    case "NewChatMessage":
      return receiveChats(s, [payload]);
    case "OnlineCountUpdate": {
      const count = member(payload, "online_players") ?? null;
      return { ...s, onlinePlayers: count as number | null, onlinePushed: true };
    }
  }
  return s;
}

const statusText = (t: string): StatusPart[] => [{ text: t }];

function withFiles(s: State, patch: Partial<FilesState>): State {
  return { ...s, files: { ...s.files, ...patch } };
}

/**
 * The files dialog's status line and bar for the current state (the main button follows it).
 * With `keepStatus` (right after a failure) the status line keeps its failure text.
 */
function showFiles(s: State, keepStatus: boolean): State {
  const view = filesView(s.gameUpdate, { downloading: s.ui.isDownloading, repairing: s.ui.isRepairing });
  const patch: Partial<FilesState> = { speed: "", checked: true };
  if (view.status && !keepStatus) patch.status = view.status;
  if (view.bar !== null) patch.bar = view.bar;
  return withFiles(s, patch);
}

function withPreLaunch(s: State, patch: Partial<PreLaunchState>): State {
  return { ...s, prelaunch: { ...s.prelaunch, ...patch } };
}

/** The dialog opened anew with this title and status; a close on its way is called off. */
function openPreLaunch(s: State, title: string, status: string): State {
  return withPreLaunch(s, { ...preLaunchLook(), open: true, title, status, closing: false });
}

/**
 * One piece of work in the dialog ends. When the last one ends and the dialog stays open with
 * nothing to close it, the player gets Close.
 */
function releasePreLaunch(s: State): State {
  const p = s.prelaunch;
  const holds = Math.max(0, p.holds - 1);
  const give = holds === 0 && p.open && p.error === null && !p.closing;
  return withPreLaunch(s, give ? { holds, error: "" } : { holds });
}

/** A failed launch: the progress gives way to the error text; Close and Escape close. */
function launchFailure(s: State, text: string): State {
  return withPreLaunch(s, { title: "Launch Aborted", showProgress: false, error: text, closing: false });
}

/** The launch's outcome: it ends once; `react` gives the state after it. */
function settleLaunch(s: State, react: (s: State, l: LaunchRun) => State): State {
  const l = s.play.launch;
  if (!l) return s;
  return releasePreLaunch(react({ ...s, play: { ...s.play, launch: null } }, l));
}

/** A "verification-progress" report: the files dialog's bar while a check runs, the launch's and the post-launch checks' dialog. */
function verificationProgress(s: State, r: VerificationReport): State {
  let next = s;
  if (s.files.checks > 0) next = withFiles(next, { bar: clampPercent(r.progress * 100), status: statusText("Verifying..."), speed: r.status_text });
  if (s.play.launch) next = withPreLaunch(next, { progress: r.progress, status: r.status_text });
  if (s.prelaunch.listening.length > 0) {
    next = withPreLaunch(next, { progress: r.progress, status: r.status_text, alarm: false });
    // A run that ends without a failure ends every check's listening, and the dialog closes soon.
    if (progressCompletes(r)) next = withPreLaunch(next, { status: "Verification Complete!", alarm: false, listening: [], closing: true });
  }
  return next;
}

/** A "download-progress" report of the running download; the last one leaves its follow-up due. */
function downloadProgress(s: State, r: DownloadReport): State {
  const outcome = downloadOutcome(r.status_text);
  let runs = s.files.openRuns;
  if (outcome !== "progress" && runs > 0) {
    runs--;
    // The last report of an older, cancelled download: the running one goes on.
    if (runs > 0) return withFiles(s, { openRuns: runs });
  } else if (runs > 1) {
    return s;
  }
  if (!s.ui.isDownloading) return withFiles(s, { openRuns: runs });
  const patch: Partial<FilesState> = { openRuns: runs, status: statusText(r.status_text), speed: speedText(r.speed_mbs) };
  if (r.percentage !== null) patch.bar = clampPercent(r.percentage);
  if (outcome !== "progress") Object.assign(patch, { speed: "", finished: outcome });
  return withFiles(s, patch);
}

/** A "tgmod-update-progress" report of the followed component update. */
function componentProgress(s: State, text: string): State {
  if (!s.files.followingComponent) return s;
  const next = withFiles(s, { status: statusText(text) });
  const outcome = componentOutcome(text);
  if (outcome === "done") return withUi(next, { isRepairing: false });
  if (outcome === "failed") return showFiles(withUi(next, { isRepairing: false }), true);
  return next;
}

function setPicture(s: State, type: ItemType, id: number, picture: string): State {
  const cache = new Map(s.assetCache);
  cache.set(type, new Map(cache.get(type) ?? []).set(id, picture));
  return { ...s, assetCache: cache };
}

function choose(s: State, selected: Selected): State {
  return { ...s, selected };
}

export const reducers = {
  // ---- start-up, sign-in and logout ----
  "page/started": ((s) => ({ ...s, started: true, auth: { ...s.auth, focusName: s.auth.focusName + 1 } })) as R<object>,
  "api/config": ((s, a) => ({ ...s, apiConfig: a.config })) as R<{ config: ApiConfig }>,
  "server/status": ((s, a) => ({ ...s, server: { look: a.look, text: a.text } })) as R<{ look: ServerLook; text: string }>,
  "logos/loaded": ((s, a) => ({ ...s, logos: { auth: a.auth, main: a.main } })) as R<{ auth: string; main: string }>,
  "auth/set": ((s, a) => {
    const line = "loginError" in a.patch || "registerError" in a.patch || "registerSuccess" in a.patch;
    return { ...s, auth: { ...s.auth, ...a.patch, lines: s.auth.lines + (line ? 1 : 0) } };
  }) as R<{ patch: Partial<AuthState> }>,
  "auth/showForm": ((s, a) => ({ ...s, auth: { ...s.auth, form: a.form, focusName: s.auth.focusName + 1 } })) as R<{ form: "login" | "register" }>,
  "auth/focusName": ((s) => ({ ...s, auth: { ...s.auth, focusName: s.auth.focusName + 1 } })) as R<object>,
  "signIn/succeeded": ((s, a) => {
    const party = member(a.reply, "initial_party_state");
    const name = member(a.reply, "username");
    let next: State = {
      ...s,
      isLoggedIn: true,
      username: typeof name === "string" ? name : a.typedName,
      isDev: member(a.reply, "is_dev") === true,
      party: member(party, "party") ?? null,
      partyInvites: listOr(member(party, "invites")),
      friendsList: listOr(member(a.reply, "initial_friends_list")),
      activeMatches: listOf(member(a.reply, "active_matches"), readActiveMatch).value,
      disclaimerOpen: s.disclaimerOpen || !a.disclaimerAgreed,
      backdropPaused: a.automatic ? s.backdropPaused : true,
      onlinePushed: false,
      session: a.session ?? 0,
      play: initialPlay(),
      partyChannelsLoaded: new Set<string>(),
    };
    if (!a.automatic)
      [next] = withQueueFields(next, (q) => restoreQueueState(q, member(a.reply, "initial_queue_status"), member(a.reply, "spectatable_matches"), a.now));
    return next;
  }) as R<{ reply: unknown; typedName: string; automatic: boolean; now: number; disclaimerAgreed: boolean; session?: number }>,
  "session/ended": ((s) => ({
    ...resetForLogout(s),
    auth: { ...s.auth, loginPasswordDrawn: s.auth.loginPasswordDrawn + 1, registerPasswordDrawn: s.auth.registerPasswordDrawn + 1, focusName: s.auth.focusName + 1 },
    backdropPaused: false,
    disclaimerOpen: false,
    shownInvite: null,
    window: null,
    settings: initialSettings(),
    files: { ...s.files, open: false, checks: 0, finished: null },
    prelaunch: { ...s.prelaunch, open: false, holds: 0, closing: false, listening: [] },
    missingPictures: new Set<string>(),
    clock: 0,
    onlinePushed: false,
    session: 0,
    play: initialPlay(),
    partyChannelsLoaded: new Set<string>(),
  })) as R<object>,
  "disclaimer/set": ((s, a) => ({ ...s, disclaimerOpen: a.open })) as R<{ open: boolean }>,
  "online/count": ((s, a) => ({ ...s, onlinePlayers: a.count })) as R<{ count: number | null }>,
  "lists/loaded": ((s, a) => {
    // A catalogue of the wrong shape reads as an empty one; no object at all keeps the one held.
    const catalogue = a.catalogue && typeof a.catalogue === "object" ? readCatalogue(a.catalogue).value : s.customizationData;
    const chat = copyChat(s.chat);
    // The unread direct-message channels that are not closed open marked; while "global" is
    // shown, the first of them becomes active.
    const channels = readChannelList(a.unread);
    const open = channels.filter((c) => !chat.closedDms.has(c));
    for (const c of open) {
      if (!chat.openChannels.includes(c)) chat.openChannels.push(c);
      chat.unreadChannels.add(c);
    }
    if (channels.length > 0 && chat.activeChannel === GLOBAL_CHANNEL && open.length > 0) chat.activeChannel = open[0];
    return { ...s, customizationData: catalogue, queueList: listOf(a.queues, readQueue).value, serverList: listOf(a.servers, readServer).value, chat, onlinePushed: false };
  }) as R<{ catalogue: unknown; queues: unknown; servers: unknown; unread: unknown }>,

  // ---- the Discord link and the launcher's updates ----
  "discord/set": ((s, a) => ({ ...s, discord: { ...s.discord, ...a.patch } })) as R<{ patch: Partial<DiscordState> }>,
  "update/set": ((s, a) => ({ ...s, update: { ...s.update, ...a.patch } })) as R<{ patch: Partial<UpdateDialogState> }>,
  "mandatory/show": ((s, a) => ({
    ...s,
    mandatory: { shown: (s.mandatory?.shown ?? 0) + 1, current: a.current, required: a.required, message: a.message, button: "ready", progress: false, status: "", bar: 0 },
  })) as R<{ current: string; required: string; message: string }>,
  "mandatory/set": ((s, a) => (s.mandatory ? { ...s, mandatory: { ...s.mandatory, ...a.patch } } : s)) as R<{ patch: Partial<MandatoryState> }>,

  // ---- the loadout ----
  "loadout/restored": ((s, a) => choose(s, { ...s.selected, ...a.selected })) as R<{ selected: Selected }>,
  "loadout/chooseItem": ((s, a) => {
    const tab = itemTab(a.itemType);
    return tab ? choose(s, { ...s.selected, [tab.field]: a.id }) : s;
  }) as R<{ itemType: string; id: number }>,
  "loadout/chooseClass": ((s, a) => {
    if (a.classId === s.selected.classId) return s;
    const cls = s.customizationData.classes.find((c) => c.id === a.classId);
    if (!cls) return s;
    return choose(s, { ...s.selected, classId: cls.id, skinId: cls.skins.length ? cls.skins[0].id : s.selected.skinId });
  }) as R<{ classId: number }>,
  "window/open": ((s, a) => ({
    ...s,
    window: a.window,
    ui: { ...s.ui, armoryView: a.window === "loadout" ? "skin" : s.ui.armoryView, settingsView: a.window === "settings" ? "graphics" : s.ui.settingsView },
    missingPictures: a.window === "loadout" ? new Set<string>() : s.missingPictures,
    // A new showing of the grid asks afresh: the calls of an earlier one answer to nobody.
    pictureCalls: a.window === "loadout" ? { wanted: null, visible: [], asking: [] } : s.pictureCalls,
    settings: a.window === "settings" ? initialSettings() : s.settings,
  })) as R<{ window: "loadout" | "settings" }>,
  "window/close": ((s, a) => (s.window === a.window ? { ...s, window: null, settings: a.window === "settings" ? { ...s.settings, capturing: null } : s.settings } : s)) as R<{
    window: "loadout" | "settings";
  }>,
  "armory/tab": ((s, a) => (itemTab(a.itemType) ? { ...withUi(s, { armoryView: a.itemType as ItemType }), missingPictures: new Set<string>() } : s)) as R<{ itemType: string }>,
  "pictures/arrived": ((s, a) => setPicture(s, a.itemType, a.id, a.picture)) as R<{ itemType: ItemType; id: number; picture: string }>,
  "pictures/drawing": ((s) => (s.missingPictures.size ? { ...s, missingPictures: new Set<string>() } : s)) as R<object>,
  "pictures/missing": ((s, a) => ({ ...s, missingPictures: new Set(s.missingPictures).add(`${a.itemType}:${a.id}`) })) as R<{ itemType: ItemType; id: number }>,
  "pictures/wanted": ((s, a) => ({ ...s, pictureCalls: { ...s.pictureCalls, wanted: a.wanted } })) as R<{ wanted: { type: ItemType; ids: number[] } | null }>,
  "pictures/inView": ((s, a) => ({ ...s, pictureCalls: { ...s.pictureCalls, visible: a.ids } })) as R<{ ids: number[] }>,
  // One picture asked for: it leaves the wanted ones and is on its way.
  "pictures/asking": ((s, a) => {
    const w = s.pictureCalls.wanted;
    const wanted = w && w.type === a.itemType ? { type: w.type, ids: w.ids.filter((id) => id !== a.id) } : w;
    return { ...s, pictureCalls: { ...s.pictureCalls, wanted, asking: [...s.pictureCalls.asking, `${a.itemType}:${a.id}`] } };
  }) as R<{ itemType: ItemType; id: number }>,
  "pictures/answered": ((s, a) => ({ ...s, pictureCalls: { ...s.pictureCalls, asking: s.pictureCalls.asking.filter((k) => k !== `${a.itemType}:${a.id}`) } })) as R<{
    itemType: ItemType;
    id: number;
  }>,
  "classPictures/asked": ((s) => ({ ...s, classPicturesAsked: true })) as R<object>,
  "classPictures/loaded": ((s, a) => ({ ...s, classPictures: a.pictures, classPicturesReady: true })) as R<{ pictures: Record<string, string> }>,

  // ---- the social panel ----
  "social/view": ((s, a) => {
    const next = withUi(s, { socialView: a.view });
    return a.view === "chat" ? { ...next, chat: { ...next.chat, unreadChannels: new Set<string>() } } : next;
  }) as R<{ view: string }>,
  "friends/view": ((s, a) => withUi(s, { friendView: a.view })) as R<{ view: string }>,
  "chat/history": ((s, a) => {
    const messages = new Map(s.chat.messages);
    if (a.messages) messages.set(a.channel, a.messages);
    else if (!messages.has(a.channel)) messages.set(a.channel, []);
    return { ...s, chat: { ...s.chat, messages } };
  }) as R<{ channel: string; messages: ChatMessage[] | null }>,
  "chat/open": ((s, a) => {
    const chat = copyChat(s.chat);
    if (!chat.openChannels.includes(a.channel)) chat.openChannels.push(a.channel);
    if (a.activate) {
      chat.activeChannel = a.channel;
      if (a.clearUnread) chat.unreadChannels.delete(a.channel);
    }
    return { ...s, chat, ui: a.showChat ? { ...s.ui, socialView: "chat" } : s.ui };
  }) as R<{ channel: string; activate: boolean; clearUnread?: boolean; showChat?: boolean }>,
  "chat/closeDm": ((s, a) => {
    if (!isDmChannel(a.channel)) return s;
    const chat = copyChat(s.chat);
    chat.openChannels = chat.openChannels.filter((c) => c !== a.channel);
    chat.closedDms.add(a.channel);
    if (chat.activeChannel === a.channel) chat.activeChannel = GLOBAL_CHANNEL;
    chat.unreadChannels.delete(a.channel);
    return { ...s, chat };
  }) as R<{ channel: string }>,
  "closedDms/loaded": ((s, a) => ({ ...s, chat: { ...s.chat, closedDms: a.closed } })) as R<{ closed: Set<string> }>,
  "dnd/set": ((s, a) => ({ ...s, doNotDisturb: a.on })) as R<{ on: boolean }>,
  "invite/closed": ((s) => ({ ...s, shownInvite: null })) as R<object>,
  "invite/show": ((s) => showInvite(s)) as R<object>,
  "socket/message": ((s, a) => socketMessage(s, a.message, a.now)) as R<{ message: unknown; now: number }>,
  "partyChannel/loading": ((s, a) => ({ ...s, partyChannelsLoaded: new Set(s.partyChannelsLoaded).add(a.channel) })) as R<{ channel: string }>,
  // The payloads of several "NewChatMessage" that came one after another, booked as one change.
  "socket/chat": ((s, a) => receiveChats(s, a.payloads)) as R<{ payloads: unknown[] }>,

  // ---- the play hub ----
  "play/view": ((s, a) => ({ ...withUi(s, { playView: a.view }), onlinePushed: false })) as R<{ view: string }>,
  "fillBots/set": ((s, a) => ({ ...s, fillBots: a.on })) as R<{ on: boolean }>,
  "queue/joined": ((s, a) => withUi(s, { inQueueFor: a.queueId, queueStartTime: a.now, queueStatus: joinedStatus(a.queueId) })) as R<{ queueId: QueueId; now: number }>,
  "queue/reset": ((s, a) => resetQueue(s, a.keepActiveMatches)) as R<{ keepActiveMatches: boolean }>,
  "countdown/start": ((s) => {
    const p = normalizeQueueStatus(s.ui.queueStatus).status.payload;
    return { ...withUi(s, { isLaunchingGame: true, launchCountdown: 5 }), play: { ...s.play, countdownMatch: { server_ip: p.server_ip, server_port: p.server_port } } };
  }) as R<object>,
  "countdown/tick": ((s) => withUi(s, { launchCountdown: Math.max(0, (s.ui.launchCountdown ?? 1) - 1) })) as R<object>,
  "countdown/stop": ((s) => (s.ui.launchCountdown === null ? s : { ...withUi(s, { launchCountdown: null }), play: { ...s.play, countdownMatch: null } })) as R<object>,
  "launch/flag": ((s, a) => withUi(s, { isLaunchingGame: a.on })) as R<{ on: boolean }>,
  "queue/joining": ((s, a) => ({ ...s, play: { ...s.play, joining: a.on } })) as R<{ on: boolean }>,
  // The end of the hub's sequences at a logout: the launch is dropped and its dialog closes.
  "play/ended": ((s) => ({
    ...withUi(s, { launchCountdown: null }),
    play: initialPlay(),
    prelaunch: { ...s.prelaunch, open: false, holds: 0, closing: false, listening: [] },
  })) as R<object>,
  "launch/start": ((s, a) => {
    const open = openPreLaunch(s, "Preparing Launch", "Starting file verification...");
    return { ...withUi(withPreLaunch(open, { holds: s.prelaunch.holds + 1 }), { isLaunchingGame: true }), play: { ...s.play, launch: { id: a.id, normal: a.normal, spectate: a.spectate } } };
  }) as R<{ id: number; normal: boolean; spectate: boolean }>,
  "launch/failedAtOnce": ((s, a) => settleLaunch(s, (n) => withUi(launchFailure(n, a.text), { isLaunchingGame: false }))) as R<{ text: string }>,
  "native/game-launch-success": ((s) =>
    settleLaunch(s, (n, l) => {
      const closed = withUi(withPreLaunch(n, { open: false, closing: false }), { isLaunchingGame: false });
      return l.spectate ? closed : resetQueue(closed, true);
    })) as R<object>,
  // A normal join leaves its queue (the flow does), so the found match does not start a new
  // countdown; the queue's reset clears the launching flag.
  "native/game-launch-failed": ((s, a) => settleLaunch(s, (n, l) => (l.normal ? launchFailure(n, a.text) : withUi(launchFailure(n, a.text), { isLaunchingGame: false })))) as R<{
    text: string;
  }>,
  "activeMatches/set": ((s, a) => ({ ...s, activeMatches: a.matches })) as R<{ matches: ActiveMatch[] }>,
  "clock/tick": ((s) => ({ ...s, clock: s.clock + 1 })) as R<object>,

  // ---- the pre-launch dialog ----
  "prelaunch/set": ((s, a) => withPreLaunch(s, a.patch)) as R<{ patch: Partial<PreLaunchState> }>,
  "prelaunch/close": ((s) => (s.prelaunch.open || s.prelaunch.closing ? withPreLaunch(s, { open: false, closing: false }) : s)) as R<object>,
  "native/verification-progress": ((s, a) => verificationProgress(s, a.report)) as R<{ report: VerificationReport }>,
  // The post-launch file check: it opens the dialog and follows the verification's progress.
  "postlaunch/start": ((s, a) => {
    const id = a.id;
    const open = openPreLaunch(s, "Post-Launch File Check", "Starting post-launch file check...");
    return withPreLaunch(open, { holds: s.prelaunch.holds + 1, checkSeq: id, listening: [...s.prelaunch.listening, id] });
  }) as R<{ id: number }>,
  "postlaunch/end": ((s, a) => releasePreLaunch(withPreLaunch(s, { listening: s.prelaunch.listening.filter((id) => id !== a.id) }))) as R<{ id: number }>,

  // ---- the game files ----
  "files/set": ((s, a) => withFiles(s, a.patch)) as R<{ patch: Partial<FilesState> }>,
  "files/flags": ((s, a) => withUi(s, a.flags)) as R<{ flags: Partial<Pick<ViewState, "isDownloading" | "isRepairing" | "gameFilesValidated">> }>,
  "files/show": ((s, a) => showFiles(s, a.keepStatus)) as R<{ keepStatus: boolean }>,
  "files/checking": ((s, a) => withFiles(s, { checks: Math.max(0, s.files.checks + a.delta) })) as R<{ delta: 1 | -1 }>,
  "files/downloadStarted": ((s, a) =>
    showFiles(withUi(withFiles(s, { downloadVersion: a.version, openRuns: s.files.openRuns + 1 }), { isDownloading: true }), true)) as R<{ version: string | null }>,
  "files/downloadFailed": ((s, a) =>
    showFiles(withUi(withFiles(s, { openRuns: Math.max(0, s.files.openRuns - 1), status: statusText(a.text) }), { isDownloading: false }), true)) as R<{ text: string }>,
  "files/finishing": ((s) => withFiles(s, { finished: null })) as R<object>,
  "files/componentStarted": ((s) => showFiles(withUi(withFiles(s, { followingComponent: true }), { isRepairing: true }), true)) as R<object>,
  "native/download-progress": ((s, a) => downloadProgress(s, a.report)) as R<{ report: DownloadReport }>,
  "native/tgmod-update-progress": ((s, a) => componentProgress(s, a.report.status_text)) as R<{ report: { status_text: string } }>,
  "gameUpdate/set": ((s, a) => ({ ...s, gameUpdate: a.info, onlinePushed: false })) as R<{ info: GameUpdate }>,

  // ---- the settings window ----
  // Every drawing of a view starts from fresh controls and status lines.
  "settings/view": ((s, a) => ({ ...withUi(s, { settingsView: a.view }), settings: initialSettings() })) as R<{
    view: SettingsView;
  }>,
  "settings/set": ((s, a) => ({ ...s, settings: { ...s.settings, ...a.patch } })) as R<{ patch: Partial<SettingsWindowState> }>,
  "settings/line": ((s, a) => ({ ...s, settings: { ...s.settings, lines: { ...s.settings.lines, [a.id]: a.line } } })) as R<{ id: string; line: StatusLine }>,
  "settings/value": ((s, a) => ({
    ...s,
    settings: {
      ...s.settings,
      form: {
        ...s.settings.form,
        values: { ...s.settings.form.values, [a.id]: a.value },
        labels: a.label === undefined ? s.settings.form.labels : { ...s.settings.form.labels, [a.id]: a.label },
      },
    },
  })) as R<{ id: string; value: string | boolean | null; label?: string }>,
};

export type Reducers = typeof reducers;

export function reduce(s: State, action: { type: string }): State {
  const r = (reducers as Record<string, R<unknown>>)[action.type];
  return r ? r(s, action) : s;
}
