// Start-up's sign-in side: logos, the server-status indicator, sign-in, registration, the
// post-login sequence, the disclaimer and logout.
import { invoke } from "./bridge";
import { setButtonContent } from "./icons";
import { byId, errorText, renderPage, show, timeout } from "./helpers";
import {
  apiConfig,
  beginSession,
  currentSession,
  disclaimerAgreed,
  DISCLAIMER_KEY,
  endSession,
  resetForLogout,
  state,
  USERNAME_KEY,
  type ApiConfig,
} from "./state";
import { checkLauncherVersion, showMandatoryUpdate } from "./version";
import { showDiscordLink } from "./discord";
import { closeSocket, openSocket } from "./socket";
import { restoreQueueState } from "./messages";
import { startReconnectPoll, stopReconnectPoll } from "./playhub";
import { applyUnreadDms, loadChatHistory, loadClosedDms, loadDoNotDisturb, showPartyInvite } from "./social";
import { restoreLoadout } from "./loadout";
import { checkGameFiles } from "./files";
import { failureText, refusalText, replyText } from "./auth-text";
import { closeAllModals } from "./modal";

const STATUS_POLL_MS = 30_000;
const CALL_TIMEOUT_MS = 5_000;
const REGISTER_RETURN_MS = 2_000;

// ---------------------------------------------------------------------------------------------
// Logos

// A logo stays invisible until its picture is in, so no empty image frame is ever painted; one
// without a picture shows its alt text.
function setLogo(id: string, dataUrl: string | null): void {
  const img = byId<HTMLImageElement>(id);
  const reveal = () => img.classList.remove("invisible");
  if (!dataUrl) return reveal();
  img.addEventListener("load", reveal, { once: true });
  img.addEventListener("error", reveal, { once: true });
  img.src = dataUrl;
}

export async function loadLogos(): Promise<void> {
  try {
    const [auth, main] = await Promise.all([invoke<string>("get_auth_logo_base64"), invoke<string>("get_main_logo_base64")]);
    setLogo("header-logo-auth", typeof auth === "string" ? auth : null);
    setLogo("header-logo-main", typeof main === "string" ? main : null);
  } catch (e) {
    console.error("Failed to load logos from backend:", e);
    setLogo("header-logo-auth", null);
    setLogo("header-logo-main", null);
  }
}

// ---------------------------------------------------------------------------------------------
// Server status

export type ServerState = "checking" | "online" | "offline";

export function setServerStatus(look: ServerState, text: string): void {
  const indicator = byId("server-status-indicator");
  for (const s of ["checking", "online", "offline"]) indicator.classList.toggle(`status-${s}`, s === look);
  byId("server-status-text").textContent = text;
}

export async function checkServerStatus(): Promise<boolean> {
  setServerStatus("checking", "Checking...");
  try {
    const config = await Promise.race([invoke<ApiConfig>("get_api_config"), timeout(CALL_TIMEOUT_MS, "TIMEOUT")]);
    if (config && typeof config.http_base_url === "string" && config.http_base_url !== "") {
      setServerStatus("online", "Server Online");
      return true;
    }
    setServerStatus("offline", "Server Offline");
    return false;
  } catch (e) {
    setServerStatus("offline", errorText(e) === "TIMEOUT" ? "Connection Timeout" : "Server Offline");
    return false;
  }
}

let statusPoll: ReturnType<typeof setInterval> | null = null;

export function startStatusPoll(): void {
  stopStatusPoll();
  void checkServerStatus();
  statusPoll = setInterval(() => void checkServerStatus(), STATUS_POLL_MS);
}

export function stopStatusPoll(): void {
  if (statusPoll !== null) clearInterval(statusPoll);
  statusPoll = null;
}

// ---------------------------------------------------------------------------------------------
// Forms

export function showRegisterForm(register: boolean): void {
  show(byId("register-form"), register, "flex");
  show(byId("login-form"), !register, "flex");
  byId<HTMLInputElement>(register ? "register-username" : "login-username").focus();
}

/** Puts the cursor in the user name of the sign-in form when that form is the one in front. */
export function focusSignIn(): void {
  if (state.isLoggedIn || byId("auth-container").classList.contains("hidden") || byId("login-form").classList.contains("hidden")) return;
  byId<HTMLInputElement>("login-username").focus();
}

function setLine(id: string, text: string | null): void {
  const el = byId(id);
  el.textContent = text ?? "";
  show(el, !!text);
}

function member<T>(obj: unknown, key: string): T | undefined {
  return obj && typeof obj === "object" ? ((obj as Record<string, unknown>)[key] as T | undefined) : undefined;
}

function listOr(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}


const VERSION_CODES = new Set(["VERSION_TOO_OLD", "VERSION_MISSING", "INVALID_VERSION_FORMAT"]);

// The version check runs before the button is disabled; this keeps a second submit out meanwhile.
let loginStarting = false;

export async function submitLogin(event?: Event): Promise<void> {
  event?.preventDefault();
  if (loginStarting || byId<HTMLButtonElement>("login-submit").disabled) return;
  console.log("Starting login process...");
  loginStarting = true;
  let gate;
  try {
    gate = await checkLauncherVersion();
  } finally {
    loginStarting = false;
  }
  if (gate?.tooOld) {
    await showMandatoryUpdate(gate);
    return;
  }
  const username = byId<HTMLInputElement>("login-username").value;
  const password = byId<HTMLInputElement>("login-password").value;
  const button = byId<HTMLButtonElement>("login-submit");
  setLine("login-error", null);
  button.disabled = true;
  setButtonContent(button, "loader-circle", "Signing In...", true);
  try {
    const reply = await Promise.race([invoke<unknown>("login", { payload: { username, password } }), timeout(CALL_TIMEOUT_MS, "LOGIN_TIMEOUT")]);
    if (member(reply, "success") !== true) {
      const code = member<unknown>(reply, "error_code");
      if (typeof code === "string" && VERSION_CODES.has(code)) {
        await showMandatoryUpdate({
          tooOld: true,
          currentVersion: replyText(reply, "current_version") || "Unknown",
          requiredVersion: replyText(reply, "minimum_version") || "0.9.50",
          message: replyText(reply, "message"),
        });
        return;
      }
      if (code === "DISCORD_NOT_LINKED") {
        showDiscordLink(username, password);
        return;
      }
      setLine("login-error", refusalText(reply, "Login failed."));
      return;
    }
    signIn(username, reply);
  } catch (e) {
    console.error("Login error:", e);
    setLine("login-error", failureText(errorText(e), "LOGIN_TIMEOUT", "Login", "login"));
  } finally {
    button.disabled = false;
    setButtonContent(button, "shield-check", "Sign In");
  }
}

/**
 * Takes over a successful sign-in reply. The automatic sign-in after a Discord link passes
 * `automatic`: it leaves the backdrop moving and takes no queue status or spectatable matches.
 */
export function signIn(typedName: string, reply: unknown, { automatic = false }: { automatic?: boolean } = {}): void {
  stopStatusPoll();
  localStorage.setItem(USERNAME_KEY, typedName);
  beginSession();
  state.isLoggedIn = true;
  if (!automatic) byId("background-animation").classList.add("animation-paused");
  const name = member<unknown>(reply, "username");
  state.username = typeof name === "string" ? name : typedName;
  state.isDev = member(reply, "is_dev") === true;
  const party = member<unknown>(reply, "initial_party_state");
  state.party = member(party, "party") ?? null;
  state.partyInvites = listOr(member(party, "invites"));
  state.friendsList = listOr(member(reply, "initial_friends_list"));
  state.activeMatches = listOr(member(reply, "active_matches"));

  const queue = automatic ? null : member<unknown>(reply, "initial_queue_status");
  if (queue) console.log("Restoring queue state from login:", queue);
  if (!automatic) restoreQueueState(state, queue, member(reply, "spectatable_matches"), Date.now());
  renderPage();
  // The hidden form keeps no focus (its caret would go on blinking, and repainting, unseen).
  const active = document.activeElement;
  if (active instanceof HTMLElement && byId("auth-container").contains(active)) active.blur();
  showDisclaimerUnlessAgreed();
  void initAfterLogin();
}

export async function submitRegister(event?: Event): Promise<void> {
  event?.preventDefault();
  const username = byId<HTMLInputElement>("register-username").value;
  const password = byId<HTMLInputElement>("register-password").value;
  const button = byId<HTMLButtonElement>("register-submit");
  setLine("register-success", null);
  setLine("register-error", null);
  button.disabled = true;
  setButtonContent(button, "loader-circle", "Creating Account...", true);
  try {
    const reply = await Promise.race([invoke<unknown>("register", { payload: { username, password } }), timeout(CALL_TIMEOUT_MS, "REGISTER_TIMEOUT")]);
    if (member(reply, "success") === true) {
      setLine("register-success", "Success! You can now log in.");
      setTimeout(() => {
        // Only while the sign-in screen is still the one in front.
        if (!state.isLoggedIn) showRegisterForm(false);
      }, REGISTER_RETURN_MS);
    } else {
      setLine("register-error", refusalText(reply, "Registration failed."));
    }
  } catch (e) {
    setLine("register-error", failureText(errorText(e), "REGISTER_TIMEOUT", "Registration", "registration"));
  } finally {
    button.disabled = false;
    setButtonContent(button, "user-plus", "Create Account");
  }
}

// ---------------------------------------------------------------------------------------------
// Disclaimer

export function showDisclaimerUnlessAgreed(): void {
  const d = byId<HTMLDialogElement>("disclaimer-dialog");
  if (!disclaimerAgreed() && !d.open) d.showModal();
}

export function agreeDisclaimer(): void {
  localStorage.setItem(DISCLAIMER_KEY, "true");
  byId<HTMLDialogElement>("disclaimer-dialog").close();
}

// ---------------------------------------------------------------------------------------------
// After sign-in

export async function initAfterLogin(): Promise<void> {
  const session = currentSession();
  const stillSignedIn = () => state.isLoggedIn && currentSession() === session;
  const username = state.username ?? "";
  void checkGameFiles().catch((e) => console.error("Game files check failed:", e));
  openSocket(username);
  loadClosedDms();
  loadDoNotDisturb();
  startReconnectPoll();
  try {
    const count = await invoke<unknown>("get_online_count");
    if (!stillSignedIn()) return;
    const n = member<unknown>(count, "online_players");
    state.onlinePlayers = typeof n === "number" ? n : null;
    const [catalogue, queues, servers, unread] = await Promise.all([
      invoke<UiStateCatalogue>("get_customization_data"),
      invoke<unknown>("get_queues"),
      invoke<unknown>("get_servers"),
      invoke<unknown>("get_unread_dms", { username }),
    ]);
    if (!stillSignedIn()) return;
    if (catalogue && typeof catalogue === "object") state.customizationData = { ...state.customizationData, ...catalogue };
    state.queueList = listOr(queues);
    state.serverList = listOr(servers);
    applyUnreadDms(unread);
  } catch (e) {
    console.error("Post-login sequence stopped:", e);
    return;
  }
  await restoreLoadout();
  await Promise.all(state.chat.openChannels.map((c) => loadChatHistory(c)));
  // A sign-in that ended meanwhile shows nothing over the sign-in screen.
  if (!stillSignedIn()) return;
  renderPage();
  showDisclaimerUnlessAgreed();
  void invoke("update_discord_presence_in_lobby", { username }).catch(() => {});
}

type UiStateCatalogue = Partial<typeof state.customizationData>;

// ---------------------------------------------------------------------------------------------
// Logout

// A logout runs once at a time: "Logout" stays disabled meanwhile, and a connection lost during
// it changes nothing.
let loggingOut = false;

export async function logout(connectionLost = false): Promise<void> {
  if (loggingOut || !state.isLoggedIn) return;
  loggingOut = true;
  const button = byId<HTMLButtonElement>("logout-button");
  button.disabled = true;
  try {
    await endSignIn(connectionLost);
  } finally {
    loggingOut = false;
    button.disabled = false;
  }
}

async function endSignIn(connectionLost: boolean): Promise<void> {
  byId("background-animation").classList.remove("animation-paused");
  const username = state.username;
  // Nothing of the sign-in that ends may fire over the sign-in screen.
  endSession();
  if (state.party && !connectionLost) {
    try {
      // A backend that does not answer keeps nobody signed in.
      await Promise.race([invoke("leave_party", { username, payload: {} }), timeout(CALL_TIMEOUT_MS, "LEAVE_PARTY_TIMEOUT")]);
      console.log("Successfully left party on logout.");
    } catch (e) {
      console.error("Failed to leave party on logout, proceeding anyway:", e);
    }
  }
  stopReconnectPoll();
  closeSocket();
  if (!connectionLost && state.ui.isDownloading) {
    try {
      await invoke("cancel_download");
    } catch (e) {
      console.error("Failed to cancel the download on logout:", e);
    }
  }
  resetForLogout(state);
  byId<HTMLDialogElement>("disclaimer-dialog").close();
  // The windows of the signed-in screen go with it: loadout, settings and game files.
  closeAllModals();
  byId<HTMLDialogElement>("game-files-dialog").close();
  // No invitation is pending any more: an open invite dialog closes.
  showPartyInvite();
  localStorage.removeItem(USERNAME_KEY);
  // The typed passwords go with the sign-in; the names stay for the next one.
  byId<HTMLInputElement>("login-password").value = "";
  byId<HTMLInputElement>("register-password").value = "";
  startStatusPoll();
  renderPage();
  focusSignIn();
  if (!connectionLost) void invoke("clear_discord_presence").catch(() => {});
}

export { apiConfig };
