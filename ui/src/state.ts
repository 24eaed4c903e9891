// The page's client state, shared by every area of the interface, and the page-wide slots.
import type { NormalizedQueueStatus, QueueId } from "./messages";

export interface ApiConfig {
  http_base_url: string;
  ws_base_url: string;
}

export interface ChatState {
  messages: Map<string, unknown[]>;
  openChannels: string[];
  activeChannel: string;
  closedDms: Set<string>;
  unreadChannels: Set<string>;
}

export type SettingsView = "graphics" | "sensitivity" | "audio" | "keybinds";

export interface ViewState {
  settingsView: SettingsView;
  playView: string;
  socialView: string;
  friendView: string;
  armoryView: ItemType;
  inQueueFor: QueueId | null;
  isLaunchingGame: boolean;
  queueStatus: NormalizedQueueStatus | null;
  queueStartTime: number | null;
  /** Ticks left of the match-ready countdown, and its timer, while it runs. */
  launchCountdown?: number | null;
  launchCountdownInterval?: ReturnType<typeof setInterval> | null;
  gameFilesValidated: boolean;
  isDownloading: boolean;
  isRepairing: boolean;
  [extra: string]: unknown;
}

/** One cosmetic of the catalogue. */
export interface CosmeticItem {
  id: number;
  name: string;
  image_url?: string;
}

export interface CharacterClass {
  id: number;
  name: string;
  skins: CosmeticItem[];
  image_url?: string;
}

/** The built-in cosmetics catalogue, each list in its stored order (the first entry is the default). */
export interface CustomizationData {
  classes: CharacterClass[];
  chickens: CosmeticItem[];
  mounts: CosmeticItem[];
  contrails: CosmeticItem[];
  map_markers: CosmeticItem[];
}

/** The item types of the loadout window; also the asset types of the item pictures. */
export type ItemType = "skin" | "chicken" | "mount" | "contrail" | "mapmarker";

/** The chosen loadout: six catalogue ids, each a 32-bit integer or null. */
export interface Selected {
  classId: number | null;
  skinId: number | null;
  chickenId: number | null;
  mountId: number | null;
  contrailId: number | null;
  mapMarkerId: number | null;
}

export interface UiState {
  isLoggedIn: boolean;
  username: string | null;
  isDev: boolean;
  doNotDisturb: boolean;
  customizationData: CustomizationData;
  serverList: unknown[];
  queueList: unknown[];
  friendsList: unknown[];
  party: unknown | null;
  partyInvites: unknown[];
  chat: ChatState;
  selected: Selected;
  gameUpdate: { status: string; currentVersion: string | null; latestVersion: string | null; baseUrl: string | null };
  activeMatches: unknown[];
  ui: ViewState;
  queueStatuses: Map<QueueId, NormalizedQueueStatus>;
  spectateMatches: unknown[];
  /** Item pictures (data URLs) per item type and item id; kept across logouts. */
  assetCache: Map<ItemType, Map<number, string>>;
  onlinePlayers: number | null;
}

export function initialChat(): ChatState {
  return { messages: new Map(), openChannels: ["global"], activeChannel: "global", closedDms: new Set(), unreadChannels: new Set() };
}

export function initialUi(): ViewState {
  return {
    settingsView: "graphics",
    playView: "queues",
    socialView: "party",
    friendView: "list",
    armoryView: "skin",
    inQueueFor: null,
    isLaunchingGame: false,
    queueStatus: null,
    queueStartTime: null,
    gameFilesValidated: false,
    isDownloading: false,
    isRepairing: false,
  };
}

export function initialState(): UiState {
  return {
    isLoggedIn: false,
    username: null,
    isDev: false,
    doNotDisturb: false,
    customizationData: { classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] },
    serverList: [],
    queueList: [],
    friendsList: [],
    party: null,
    partyInvites: [],
    chat: initialChat(),
    selected: { classId: null, skinId: null, chickenId: null, mountId: null, contrailId: null, mapMarkerId: null },
    gameUpdate: { status: "notInstalled", currentVersion: null, latestVersion: null, baseUrl: null },
    activeMatches: [],
    ui: initialUi(),
    queueStatuses: new Map(),
    spectateMatches: [],
    assetCache: new Map(),
    onlinePlayers: null,
  };
}

/** What a logout resets; the catalogue, the loadout, the files result and do-not-disturb stay. */
export function resetForLogout(s: UiState): void {
  s.isLoggedIn = false;
  s.username = null;
  s.isDev = false;
  s.serverList = [];
  s.friendsList = [];
  s.partyInvites = [];
  s.queueList = [];
  s.spectateMatches = [];
  s.activeMatches = [];
  s.party = null;
  s.chat = initialChat();
  s.ui = initialUi();
  s.queueStatuses = new Map();
  s.onlinePlayers = null;
}

export const state: UiState = initialState();

export const apiConfig: ApiConfig = { http_base_url: "", ws_base_url: "" };

// Local-storage keys.
export const USERNAME_KEY = "varrel-launcher-username";
export const DISCLAIMER_KEY = "disclaimer_agreed_v1";
export const dndKey = (user: string) => `varrel-launcher-dnd-${user}`;
export const closedDmsKey = (user: string) => `varrel-launcher-closed-dms-${user}`;
export const loadoutKey = (user: string) => `varrel-launcher-loadout-${user}`;

export function disclaimerAgreed(): boolean {
  return !!localStorage.getItem(DISCLAIMER_KEY);
}

// Timers of a sign-in. Every interval or timeout the signed-in page starts goes through these,
// so a logout stops them all and nothing fires over the sign-in screen.
const sessionTimers = new Set<ReturnType<typeof setTimeout>>();
let session = 0;

/** The number of the current sign-in; it changes at every sign-in and logout. */
export function currentSession(): number {
  return session;
}

export function beginSession(): number {
  return ++session;
}

export function sessionInterval(fn: () => void, ms: number): ReturnType<typeof setInterval> {
  const id = setInterval(fn, ms);
  sessionTimers.add(id);
  return id;
}

export function sessionTimeout(fn: () => void, ms: number): ReturnType<typeof setTimeout> {
  const id = setTimeout(() => {
    sessionTimers.delete(id);
    fn();
  }, ms);
  sessionTimers.add(id);
  return id;
}

export function clearSessionTimer(id: ReturnType<typeof setTimeout> | null | undefined): void {
  if (id == null) return;
  clearTimeout(id);
  clearInterval(id);
  sessionTimers.delete(id);
}

/** Stops every timer of the sign-in that ends and starts a new session number. */
export function endSession(): void {
  for (const id of sessionTimers) {
    clearTimeout(id);
    clearInterval(id);
  }
  sessionTimers.clear();
  session++;
}

export function activeSessionTimers(): number {
  return sessionTimers.size;
}
