// The page's state: its shape and its first value, what a logout resets, and the local-storage
// keys. Plain data, so the reducers and Node's tests use it as it is.
import type { NormalizedQueueStatus, QueueId } from "./messages";
import type { StatusPart } from "./files";
import type { ActiveMatch, QueueInfo, SpectateMatch } from "./queue";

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
  /** Ticks left of the match-ready countdown while it runs. */
  launchCountdown: number | null;
  gameFilesValidated: boolean;
  isDownloading: boolean;
  isRepairing: boolean;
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

export interface GameUpdate {
  status: string;
  currentVersion: string | null;
  latestVersion: string | null;
  baseUrl: string | null;
}

export type ServerLook = "checking" | "online" | "offline";

/** A status line: its text (or parts) and its tone. */
export interface StatusLine {
  text: string;
  tone: "" | "ok" | "error";
}

/** The sign-in screen. */
export interface AuthState {
  form: "login" | "register";
  loginError: string | null;
  registerError: string | null;
  registerSuccess: string | null;
  loginBusy: boolean;
  /** A sign-in's version check is on its way (before the form shows busy). */
  loginStarting: boolean;
  registerBusy: boolean;
  /** Change whenever a typed password is to be forgotten (its field is drawn anew, empty). */
  loginPasswordDrawn: number;
  registerPasswordDrawn: number;
  /** Changes whenever the sign-in form's user name is to take the focus. */
  focusName: number;
  loggingOut: boolean;
  /** Changes whenever a line of the forms is set (its element is drawn anew). */
  lines: number;
}

export interface DiscordState {
  shown: boolean;
  code: string | null;
  polling: boolean;
  linked: boolean;
  busy: boolean;
  newCodeLabel: boolean;
}

/** The game-files dialog. */
export interface FilesState {
  open: boolean;
  status: StatusPart[];
  bar: number;
  speed: string;
  installPath: string;
  /** The main button before the first check: "Verify / Download", disabled. */
  checked: boolean;
  /** Game-files checks running now: while one runs, "verification-progress" moves the bar. */
  checks: number;
  /**
   * Downloads started whose last report has not come yet. A cancelled download still sends its
   * last report ("Download cancelled."); while a newer download runs, that report is the older
   * one's and must not end the newer one.
   */
  openRuns: number;
  /** The version the running download installs; saved as the selected version once it is done. */
  downloadVersion: string | null;
  /** A component update is followed through its reports. */
  followingComponent: boolean;
  /** The running download's last report came and its follow-up (save, check) is due. */
  finished: "done" | "ended" | null;
}

/** The pre-launch dialog (a launch, or the post-launch file check). */
export interface PreLaunchState {
  open: boolean;
  title: string;
  status: string;
  alarm: boolean;
  progress: number;
  showProgress: boolean;
  /** The error area with Close: null while hidden; its text may be empty. */
  error: string | null;
  /** Work running in the dialog (a launch, checks); when the last ends, the player gets Close. */
  holds: number;
  /** The dialog closes by itself soon (its timer is set). */
  closing: boolean;
  /** The post-launch checks that follow "verification-progress" now, by number, and the last number given. */
  listening: number[];
  checkSeq: number;
}

/** The game launch that runs: the outcome events do not tell launches apart, so one at a time. */
export interface LaunchRun {
  /** Tells one launch from the next (the flow numbers them). */
  id: number;
  normal: boolean;
  spectate: boolean;
}

/** The play hub's sequences as they stand. */
export interface PlayState {
  /** A queue join is on its way (one at a time). */
  joining: boolean;
  launch: LaunchRun | null;
  /** The match the running countdown launches. */
  countdownMatch: { server_ip: unknown; server_port: unknown } | null;
  /** The reconnect poll runs. */
  polling: boolean;
}

export interface UpdateDialogState {
  open: boolean;
  status: string;
  bar: number;
  /** "Restart Now" shown; once pressed it reads "Restarting..." and is disabled. */
  restart: "hidden" | "ready" | "restarting";
  /** Escape may close it (the download ended). */
  closable: boolean;
}

export type MandatoryButton = "ready" | "checking" | "none" | "failed" | "hidden";

export interface MandatoryState {
  /** Changes at every showing: the dialog is built anew. */
  shown: number;
  current: string;
  required: string;
  message: string;
  button: MandatoryButton;
  progress: boolean;
  status: string;
  bar: number;
}

export interface KeyBindingRow {
  command: string;
  key: string;
  display_name: string;
  category: string;
}

export interface SettingsWindowState {
  /** Status lines by id ("graphics-settings-status", "game-settings-status", "keybinds-status"). */
  lines: Record<string, StatusLine>;
  presets: { name: string; description: string; folder_name: string }[] | null;
  selectedPreset: string | null;
  /** The form's values by control id as the page holds them, and the labels beside the sliders. */
  form: { loading: boolean; values: Record<string, string | boolean | null>; labels: Record<string, string> };
  blocks: { category: string; bindings: KeyBindingRow[] }[];
  /** The key each field shows and the captured keys not yet saved, by game command. */
  shown: Record<string, string>;
  captured: Record<string, string>;
  capturing: string | null;
}

/** The backend's HTTP and WebSocket base URLs, read once at start-up. */
export interface ApiConfig {
  http_base_url: string;
  ws_base_url: string;
}

export interface State extends UiState {
  /** Start-up ended: the page answers the player (it stays inert without the API config). */
  started: boolean;
  apiConfig: ApiConfig;
  /** The backdrop's streaks hold still (signed in through the form). */
  backdropPaused: boolean;
  server: { look: ServerLook; text: string };
  /** The two logos: undefined until loaded, "" when there is none. */
  logos: { auth: string | undefined; main: string | undefined };
  auth: AuthState;
  discord: DiscordState;
  disclaimerOpen: boolean;
  /** The party invite the open invite dialog shows, or null while it is closed. */
  shownInvite: unknown | null;
  files: FilesState;
  prelaunch: PreLaunchState;
  update: UpdateDialogState;
  mandatory: MandatoryState | null;
  /** The window built on demand that is open. */
  window: "loadout" | "settings" | null;
  settings: SettingsWindowState;
  /** "Fill party with bots", checked when the page loads and not stored. */
  fillBots: boolean;
  /** Item pictures that did not come for the grid as drawn now: "type:id". */
  missingPictures: Set<string>;
  /** Class pictures by class name: undefined while loading, "" when there is none. */
  classPictures: Record<string, string>;
  classPicturesReady: boolean;
  /** The class pictures are being read (once for the page). */
  classPicturesAsked: boolean;
  /** The online count came pushed ("OnlineCountUpdate") since the hub was last drawn anew: the header shows it as it is. */
  onlinePushed: boolean;
  /** Increases at every second of the queue clock, so the searching row shows its time. */
  clock: number;
  /** The number of the current sign-in's session; 0 while nobody is signed in. */
  session: number;
  play: PlayState;
  /** The party channels whose history this sign-in has loaded. */
  partyChannelsLoaded: Set<string>;
  /** The item pictures of the grid as drawn now still to ask for (in list order), the ids in view, and the calls on their way ("type:id"). */
  pictureCalls: { wanted: { type: ItemType; ids: number[] } | null; visible: number[]; asking: string[] };
}

export interface UiState {
  isLoggedIn: boolean;
  username: string | null;
  isDev: boolean;
  doNotDisturb: boolean;
  customizationData: CustomizationData;
  serverList: unknown[];
  queueList: QueueInfo[];
  friendsList: unknown[];
  party: unknown | null;
  partyInvites: unknown[];
  chat: ChatState;
  selected: Selected;
  gameUpdate: GameUpdate;
  activeMatches: ActiveMatch[];
  ui: ViewState;
  queueStatuses: Map<QueueId, NormalizedQueueStatus>;
  spectateMatches: SpectateMatch[];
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
    launchCountdown: null,
    gameFilesValidated: false,
    isDownloading: false,
    isRepairing: false,
  };
}

export function initialSettings(): SettingsWindowState {
  return {
    lines: {},
    presets: null,
    selectedPreset: null,
    form: { loading: false, values: {}, labels: {} },
    blocks: [],
    shown: {},
    captured: {},
    capturing: null,
  };
}

/** The dialog's look at an opening; what runs in it is kept. */
export function preLaunchLook(): Omit<PreLaunchState, "holds" | "closing" | "listening" | "checkSeq"> {
  return { open: false, title: "Preparing Launch", status: "Starting file verification...", alarm: false, progress: 0, showProgress: true, error: null };
}

export function initialPreLaunch(): PreLaunchState {
  return { ...preLaunchLook(), holds: 0, closing: false, listening: [], checkSeq: 0 };
}

export function initialPlay(): PlayState {
  return { joining: false, launch: null, countdownMatch: null, polling: false };
}

export function initialState(): State {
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
    started: false,
    apiConfig: { http_base_url: "", ws_base_url: "" },
    backdropPaused: false,
    server: { look: "checking", text: "Checking..." },
    logos: { auth: undefined, main: undefined },
    auth: {
      form: "login",
      loginError: null,
      registerError: null,
      registerSuccess: null,
      loginBusy: false,
      loginStarting: false,
      registerBusy: false,
      loginPasswordDrawn: 0,
      registerPasswordDrawn: 0,
      focusName: 0,
      loggingOut: false,
      lines: 0,
    },
    discord: { shown: false, code: null, polling: false, linked: false, busy: false, newCodeLabel: false },
    disclaimerOpen: false,
    shownInvite: null,
    files: { open: false, status: [], bar: 0, speed: "", installPath: "", checked: false, checks: 0, openRuns: 0, downloadVersion: null, followingComponent: false, finished: null },
    prelaunch: initialPreLaunch(),
    update: { open: false, status: "Preparing to download update...", bar: 0, restart: "hidden", closable: false },
    mandatory: null,
    window: null,
    settings: initialSettings(),
    fillBots: true,
    missingPictures: new Set(),
    classPictures: {},
    classPicturesReady: false,
    classPicturesAsked: false,
    clock: 0,
    onlinePushed: false,
    session: 0,
    play: initialPlay(),
    partyChannelsLoaded: new Set(),
    pictureCalls: { wanted: null, visible: [], asking: [] },
  };
}

/** What a logout resets; the catalogue, the loadout, the files result and do-not-disturb stay. */
export function resetForLogout<S extends UiState>(s: S): S {
  return {
    ...s,
    isLoggedIn: false,
    username: null,
    isDev: false,
    serverList: [],
    friendsList: [],
    partyInvites: [],
    queueList: [],
    spectateMatches: [],
    activeMatches: [],
    party: null,
    chat: initialChat(),
    ui: initialUi(),
    queueStatuses: new Map(),
    onlinePlayers: null,
  };
}

// Local-storage keys.
export const USERNAME_KEY = "varrel-launcher-username";
export const DISCLAIMER_KEY = "disclaimer_agreed_v1";
export const dndKey = (user: string) => `varrel-launcher-dnd-${user}`;
export const closedDmsKey = (user: string) => `varrel-launcher-closed-dms-${user}`;
export const loadoutKey = (user: string) => `varrel-launcher-loadout-${user}`;
