// The Discord link screen: the three steps, the verification code with its status, the code
// button, the community's invitation and "Back to Login".
import { ArrowLeft, CircleCheck, ExternalLink, Key, LoaderCircle, MessageCircle, RefreshCw } from "lucide";
import { dispatch, type State } from "../store";
import { guard, html, icon, renderInto } from "../view";

declare const __DISCORD_INVITE_URL__: string | undefined;

/** Where "Join Our Discord Server" leads: the community's Discord invitation, a build setting
 *  (PW_DISCORD_INVITE_URL). */
const DISCORD_INVITE_URL = typeof __DISCORD_INVITE_URL__ === "string" ? __DISCORD_INVITE_URL__ : "https://discord.gg/pellwick";
const DISCORD_BOT_NAME = "Pellwick Launcher Bot";

function step(n: string, title: string, detail: unknown) {
  return html`<li class="flex items-start gap-3">
    <span class="link-step-number">${n}</span>
    <div class="min-w-0">
      <p class="font-semibold text-realm-text">${title}</p>
      <p class="text-sm text-realm-text-dim">${detail}</p>
    </div>
  </li>`;
}

function generateButtonContent(d: State["discord"]) {
  if (d.busy) return html`${icon(LoaderCircle, "h-5 w-5", true)}<span>Generating...</span>`;
  if (d.newCodeLabel) return html`${icon(RefreshCw, "h-5 w-5")}<span>Generate New Code</span>`;
  return html`${icon(Key, "h-5 w-5")}<span>Generate Verification Code</span>`;
}

export function renderDiscord(s: State): void {
  const d = s.discord;
  renderInto(
    "discord-link-container",
    guard([d], () => html`<div class="panel flex w-full max-w-lg flex-col gap-5 p-7">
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
      <div id="verification-code-display" class="link-code-box ${d.code === null ? "hidden" : ""}">
        <p class="text-sm text-realm-text-dim">Your verification code:</p>
        <p id="verification-code-text" class="break-all font-mono text-3xl font-medium tracking-widest text-realm-gold">${d.code ?? ""}</p>
        <p class="text-xs text-realm-text-dim">This code expires in 10 minutes</p>
        <div id="verification-status" class="link-status ${d.polling ? "" : "hidden"} ${d.linked ? "linked" : ""}">
          ${d.linked
            ? html`${icon(CircleCheck, "h-4 w-4 text-realm-green")}<span>Discord account linked successfully!</span>`
            : html`${icon(LoaderCircle, "h-4 w-4", true)}<span>Waiting for Discord verification...</span>`}
        </div>
      </div>
      <button id="generate-code-button" type="button" class="btn btn-gold w-full" ?disabled=${d.busy} @click=${() => dispatch({ type: "discord/generate" })}>
        ${generateButtonContent(d)}
      </button>
      <div class="grid grid-cols-2 gap-3">
        <a href=${DISCORD_INVITE_URL} target="_blank" rel="noopener noreferrer" class="btn btn-discord btn-sm">${icon(ExternalLink)}<span>Join Our Discord Server</span></a>
        <button id="back-to-login-button" type="button" class="btn btn-outline btn-sm" @click=${() => dispatch({ type: "discord/back" })}>${icon(ArrowLeft)}<span>Back to Login</span></button>
      </div>
    </div>`),
  );
}
