// The Discord link screen: a player whose sign-in was refused for an unlinked Discord account
// asks for a verification code, sends it to the community's bot, and the page polls the link
// status until it is confirmed; then it signs the player in by itself with the name and
// password typed before.
import { ArrowLeft, CircleCheck, ExternalLink, Key, LoaderCircle, MessageCircle, RefreshCw } from "lucide";
import { invoke } from "./bridge";
import { byId, errorText, show, showMessage } from "./helpers";
import { focusSignIn, signIn } from "./auth";
import { state } from "./state";
import { html, icon, renderInto } from "./view";
import { linkCode, linkConfirmed, linkRefusal } from "./discord-rules";

declare const __DISCORD_INVITE_URL__: string | undefined;

/** Where "Join Our Discord Server" leads: the community's Discord invitation, a build setting
 *  (PW_DISCORD_INVITE_URL). */
export const DISCORD_INVITE_URL = typeof __DISCORD_INVITE_URL__ === "string" ? __DISCORD_INVITE_URL__ : "https://discord.gg/pellwick";
export const DISCORD_BOT_NAME = "Pellwick Launcher Bot";

const LINK_POLL_MS = 3_000;
const AUTO_SIGN_IN_DELAY_MS = 2_000;

interface PendingLogin {
  username: string;
  password: string;
}

/** The sign-in kept between a "DISCORD_NOT_LINKED" answer and the automatic sign-in; memory only. */
let pendingLogin: PendingLogin | null = null;

// What the screen shows. The code box keeps the last code until a new one is generated.
const view = {
  code: null as string | null,
  polling: false,
  linked: false,
  busy: false,
  newCodeLabel: false,
};

let linkPoll: ReturnType<typeof setInterval> | null = null;
// Changes at every start and stop of the poll, so a reply of an earlier run is ignored.
let pollRun = 0;

export function clearPendingLogin(): void {
  pendingLogin = null;
}

export function hasPendingLogin(): boolean {
  return pendingLogin !== null;
}

/** Keeps the typed sign-in and shows the link screen in place of the sign-in screen. */
export function showDiscordLink(username: string, password: string): void {
  pendingLogin = { username, password };
  show(byId("auth-container"), false, "flex");
  show(byId("discord-link-container"), true, "flex");
  draw();
}

/** Hides the link screen and brings the sign-in screen back. */
export function hideDiscordLink(): void {
  show(byId("discord-link-container"), false, "flex");
  show(byId("auth-container"), !state.isLoggedIn, "flex");
}

function step(n: string, title: string, detail: unknown) {
  return html`<li class="flex items-start gap-3">
    <span class="link-step-number">${n}</span>
    <div class="min-w-0">
      <p class="font-semibold text-realm-text">${title}</p>
      <p class="text-sm text-realm-text-dim">${detail}</p>
    </div>
  </li>`;
}

function generateButtonContent() {
  if (view.busy) return html`${icon(LoaderCircle, "h-5 w-5", true)}<span>Generating...</span>`;
  if (view.newCodeLabel) return html`${icon(RefreshCw, "h-5 w-5")}<span>Generate New Code</span>`;
  return html`${icon(Key, "h-5 w-5")}<span>Generate Verification Code</span>`;
}

function draw(): void {
  renderInto(
    "discord-link-container",
    html`<div class="panel flex w-full max-w-lg flex-col gap-5 p-7">
      <div class="flex flex-col items-center gap-2 text-center">
        ${icon(MessageCircle, "h-12 w-12 text-[#5865F2]")}
        <h2 class="text-2xl font-bold text-realm-gold">Link Discord Account</h2>
        <p class="text-sm text-realm-text-dim">You must link your Discord account and be in the server.</p>
      </div>
      <ol class="flex flex-col gap-3">
        ${step("1.", "Generate a verification code", "Click the button below to get your unique code")}
        ${step("2.", "Open Discord", html`Find our bot <span class="bot-badge">${DISCORD_BOT_NAME}</span>`)}
        ${step("3.", "Send the code as a DM", "The bot will verify and link your account")}
      </ol>
      <div id="verification-code-display" class="link-code-box ${view.code === null ? "hidden" : ""}">
        <p class="text-sm text-realm-text-dim">Your verification code:</p>
        <p id="verification-code-text" class="break-all font-mono text-3xl font-medium tracking-widest text-realm-gold">${view.code ?? ""}</p>
        <p class="text-xs text-realm-text-dim">This code expires in 10 minutes</p>
        <div id="verification-status" class="link-status ${view.polling ? "" : "hidden"} ${view.linked ? "linked" : ""}">
          ${view.linked
            ? html`${icon(CircleCheck, "h-4 w-4 text-realm-green")}<span>Discord account linked successfully!</span>`
            : html`${icon(LoaderCircle, "h-4 w-4", true)}<span>Waiting for Discord verification...</span>`}
        </div>
      </div>
      <button id="generate-code-button" type="button" class="btn btn-gold w-full" ?disabled=${view.busy} @click=${() => void generateLinkCode()}>
        ${generateButtonContent()}
      </button>
      <div class="grid grid-cols-2 gap-3">
        <a href=${DISCORD_INVITE_URL} target="_blank" rel="noopener noreferrer" class="btn btn-discord btn-sm">${icon(ExternalLink)}<span>Join Our Discord Server</span></a>
        <button id="back-to-login-button" type="button" class="btn btn-outline btn-sm" @click=${backToLogin}>${icon(ArrowLeft)}<span>Back to Login</span></button>
      </div>
    </div>`,
  );
}

/** Asks the backend for a verification code and shows it; the status poll starts with it. */
export async function generateLinkCode(): Promise<void> {
  if (view.busy) return;
  view.busy = true;
  draw();
  try {
    const reply = await invoke<unknown>("start_discord_link", { payload: { username: pendingLogin?.username ?? "" } });
    const code = linkCode(reply);
    if (code !== null) {
      view.code = code;
      view.polling = true;
      view.linked = false;
      view.newCodeLabel = true;
      startLinkStatusPoll();
    } else {
      await showMessage(linkRefusal(reply), { title: "Error", kind: "error" }).catch(() => {});
      view.newCodeLabel = false;
    }
  } catch (e) {
    await showMessage(`Failed to generate code: ${errorText(e)}`, { title: "Error", kind: "error" }).catch(() => {});
    view.newCodeLabel = false;
  } finally {
    view.busy = false;
    draw();
  }
}

export function startLinkStatusPoll(): void {
  stopLinkStatusPoll();
  const run = pollRun;
  linkPoll = setInterval(() => void linkTick(run), LINK_POLL_MS);
}

export function stopLinkStatusPoll(): void {
  if (linkPoll !== null) clearInterval(linkPoll);
  linkPoll = null;
  pollRun++;
}

// One tick; ticks do not wait for one another, and only the first to see the link confirmed acts.
async function linkTick(run: number): Promise<void> {
  const pending = pendingLogin;
  if (!pending) {
    if (run === pollRun) stopLinkStatusPoll();
    return;
  }
  let status: unknown;
  try {
    status = await invoke<unknown>("get_discord_status", { username: pending.username });
  } catch (e) {
    console.error("Failed to check Discord status:", e);
    return;
  }
  if (run !== pollRun || pendingLogin !== pending || !linkConfirmed(status)) return;
  stopLinkStatusPoll();
  view.linked = true;
  draw();
  await showMessage("Discord account successfully linked! Logging you in...", { title: "Success", kind: "info" }).catch(() => {});
  setTimeout(() => void autoSignIn(pending), AUTO_SIGN_IN_DELAY_MS);
}

// The sign-in with the kept name and password. Going back to the sign-in screen meanwhile
// cancels it: nothing of a reply that comes after that is taken.
async function autoSignIn(pending: PendingLogin): Promise<void> {
  if (pendingLogin !== pending) return;
  try {
    const reply = await invoke<unknown>("login", { payload: { username: pending.username, password: pending.password } });
    if (pendingLogin !== pending) return;
    if (reply && typeof reply === "object" && (reply as { success?: unknown }).success === true) {
      clearPendingLogin();
      hideDiscordLink();
      signIn(pending.username, reply, { automatic: true });
      return;
    }
  } catch (e) {
    console.error("Auto-login failed:", e);
  }
  if (pendingLogin !== pending) return;
  hideDiscordLink();
  clearPendingLogin();
}

/** "Back to Login": stops the poll, forgets the typed sign-in (also the password field) and goes back. */
export function backToLogin(): void {
  stopLinkStatusPoll();
  clearPendingLogin();
  const password = document.getElementById("login-password") as HTMLInputElement | null;
  if (password) password.value = "";
  hideDiscordLink();
  focusSignIn();
}

export function bindDiscordLink(): void {
  draw();
}
