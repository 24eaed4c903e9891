// The reducers: every change of the page's state, one entry per action type. Each takes the state
// and the action and returns the next state, sharing what did not change; nothing else writes
// state. Pure functions, tested in Node.
import { applyQueueStatusUpdate, isRecord, joinedStatus, restoreQueueState, type QueueFields, type QueueId } from "./messages";
import { dropsMessage, isDmChannel, partyChannel, readChatMessage, readChannelList, readInvites, readParty, GLOBAL_CHANNEL, type ChatMessage } from "./social";
import { itemTab } from "./loadout";
import { listOf, readActiveMatch, readCatalogue, readQueue, readServer } from "./decode";
import type { ActiveMatch, SpectateMatch } from "./queue";
import {
  initialPreLaunch,
  initialSettings,
  resetForLogout,
  type AuthState,
  type ChatState,
  type DiscordState,
  type FilesState,
  type GameUpdate,
  type ItemType,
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

/** Books an arriving chat message: dropped, stored (and its channel opened or marked), or reopened. */
function receiveChat(s: State, message: ChatMessage): State {
  if (dropsMessage(message, s.doNotDisturb, s.username)) return s;
  const chat = copyChat(s.chat);
  const c = message.channel;
  if (isDmChannel(c)) {
    if (chat.closedDms.has(c)) {
      // Reopened: open, active; its history follows (the flow loads it).
      chat.closedDms.delete(c);
      if (!chat.openChannels.includes(c)) chat.openChannels.push(c);
      chat.activeChannel = c;
    } else if (!chat.openChannels.includes(c)) {
      chat.openChannels.push(c);
    }
  }
  chat.messages.set(c, [...(chat.messages.get(c) ?? []), message]);
  if (!(c === chat.activeChannel && s.ui.socialView === "chat")) chat.unreadChannels.add(c);
  return { ...s, chat };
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
    case "NewChatMessage": {
      const m = readChatMessage(payload);
      return m ? receiveChat(s, m) : s;
    }
    case "OnlineCountUpdate": {
      const count = member(payload, "online_players") ?? null;
      return { ...s, onlinePlayers: count as number | null, onlineShown: count == null ? "--" : String(count) };
    }
  }
  return s;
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
      onlineShown: null,
    };
    if (!a.automatic)
      [next] = withQueueFields(next, (q) => restoreQueueState(q, member(a.reply, "initial_queue_status"), member(a.reply, "spectatable_matches"), a.now));
    return next;
  }) as R<{ reply: unknown; typedName: string; automatic: boolean; now: number; disclaimerAgreed: boolean }>,
  "session/ended": ((s) => ({
    ...resetForLogout(s),
    auth: { ...s.auth, loginPasswordDrawn: s.auth.loginPasswordDrawn + 1, registerPasswordDrawn: s.auth.registerPasswordDrawn + 1, focusName: s.auth.focusName + 1 },
    backdropPaused: false,
    disclaimerOpen: false,
    shownInvite: null,
    window: null,
    settings: initialSettings(),
    files: { ...s.files, open: false },
    prelaunch: { ...s.prelaunch, open: false },
    missingPictures: new Set<string>(),
    clock: 0,
    onlineShown: null,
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
    return { ...s, customizationData: catalogue, queueList: listOf(a.queues, readQueue).value, serverList: listOf(a.servers, readServer).value, chat, onlineShown: null };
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
    settings: a.window === "settings" ? initialSettings() : s.settings,
  })) as R<{ window: "loadout" | "settings" }>,
  "window/close": ((s, a) => (s.window === a.window ? { ...s, window: null, settings: a.window === "settings" ? { ...s.settings, capturing: null } : s.settings } : s)) as R<{
    window: "loadout" | "settings";
  }>,
  "armory/tab": ((s, a) => (itemTab(a.itemType) ? { ...withUi(s, { armoryView: a.itemType as ItemType }), missingPictures: new Set<string>() } : s)) as R<{ itemType: string }>,
  "pictures/arrived": ((s, a) => setPicture(s, a.itemType, a.id, a.picture)) as R<{ itemType: ItemType; id: number; picture: string }>,
  "pictures/drawing": ((s) => (s.missingPictures.size ? { ...s, missingPictures: new Set<string>() } : s)) as R<object>,
  "pictures/missing": ((s, a) => ({ ...s, missingPictures: new Set(s.missingPictures).add(`${a.itemType}:${a.id}`) })) as R<{ itemType: ItemType; id: number }>,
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

  // ---- the play hub ----
  "play/view": ((s, a) => ({ ...withUi(s, { playView: a.view }), onlineShown: null })) as R<{ view: string }>,
  "fillBots/set": ((s, a) => ({ ...s, fillBots: a.on })) as R<{ on: boolean }>,
  "queue/joined": ((s, a) => withUi(s, { inQueueFor: a.queueId, queueStartTime: a.now, queueStatus: joinedStatus(a.queueId) })) as R<{ queueId: QueueId; now: number }>,
  "queue/reset": ((s, a) => resetQueue(s, a.keepActiveMatches)) as R<{ keepActiveMatches: boolean }>,
  "countdown/start": ((s) => withUi(s, { isLaunchingGame: true, launchCountdown: 5 })) as R<object>,
  "countdown/tick": ((s) => withUi(s, { launchCountdown: Math.max(0, (s.ui.launchCountdown ?? 1) - 1) })) as R<object>,
  "countdown/stop": ((s) => (s.ui.launchCountdown === null ? s : withUi(s, { launchCountdown: null }))) as R<object>,
  "launch/flag": ((s, a) => withUi(s, { isLaunchingGame: a.on })) as R<{ on: boolean }>,
  "activeMatches/set": ((s, a) => ({ ...s, activeMatches: a.matches })) as R<{ matches: ActiveMatch[] }>,
  "clock/tick": ((s) => ({ ...s, clock: s.clock + 1 })) as R<object>,

  // ---- the pre-launch dialog ----
  "prelaunch/open": ((s, a) => ({ ...s, prelaunch: { ...initialPreLaunch(), open: true, title: a.title, status: a.status } })) as R<{ title: string; status: string }>,
  "prelaunch/set": ((s, a) => ({ ...s, prelaunch: { ...s.prelaunch, ...a.patch } })) as R<{ patch: Partial<PreLaunchState> }>,
  "prelaunch/close": ((s) => (s.prelaunch.open ? { ...s, prelaunch: { ...s.prelaunch, open: false } } : s)) as R<object>,

  // ---- the game files ----
  "files/set": ((s, a) => ({ ...s, files: { ...s.files, ...a.patch } })) as R<{ patch: Partial<FilesState> }>,
  "files/flags": ((s, a) => withUi(s, a.flags)) as R<{ flags: Partial<Pick<ViewState, "isDownloading" | "isRepairing" | "gameFilesValidated">> }>,
  "gameUpdate/set": ((s, a) => ({ ...s, gameUpdate: a.info, onlineShown: null })) as R<{ info: GameUpdate }>,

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
