// The Discord link: a player whose sign-in was refused for an unlinked Discord account asks for a
// verification code, sends it to the community's bot, and the page polls the link status until
// it is confirmed; then it signs the player in by itself with the name and password typed before.
import { invoke } from "../bridge";
import { dispatch, getState } from "../store";
import { linkCode, linkConfirmed, linkRefusal } from "../rules/discord";
import { errorText, showMessage } from "./dialogs";
import { signIn } from "./signed-in";
import type { Page, PendingSignIn, Timer } from "../session";

const LINK_POLL_MS = 3_000;
const AUTO_SIGN_IN_DELAY_MS = 2_000;

const LINK_POLL = "discord-link";
const AUTO_SIGN_IN = "discord-auto-sign-in";

/** Keeps the typed sign-in (in the page, never in the state) and shows the link screen in place of the sign-in screen. */
export function showDiscordLink(page: Page, username: string, password: string): void {
  page.keepSignIn(username, password);
  dispatch({ type: "discord/set", patch: { shown: true } });
}

function hideDiscordLink(): void {
  dispatch({ type: "discord/set", patch: { shown: false } });
}

/** Asks the backend for a verification code and shows it; the status poll starts with it. */
export async function generateLinkCode(page: Page): Promise<void> {
  if (getState().discord.busy) return;
  dispatch({ type: "discord/set", patch: { busy: true } });
  try {
    const reply = await invoke<unknown>("start_discord_link", { payload: { username: page.pendingSignIn()?.username ?? "" } });
    const code = linkCode(reply);
    if (code !== null) {
      dispatch({ type: "discord/set", patch: { code, polling: true, linked: false, newCodeLabel: true } });
      startLinkStatusPoll(page);
    } else {
      await showMessage(linkRefusal(reply), { title: "Error", kind: "error" }).catch(() => {});
      dispatch({ type: "discord/set", patch: { newCodeLabel: false } });
    }
  } catch (e) {
    await showMessage(`Failed to generate code: ${errorText(e)}`, { title: "Error", kind: "error" }).catch(() => {});
    dispatch({ type: "discord/set", patch: { newCodeLabel: false } });
  } finally {
    dispatch({ type: "discord/set", patch: { busy: false } });
  }
}

// A reply of an earlier run of the poll (stopped or started anew since) is ignored.
function startLinkStatusPoll(page: Page): void {
  const run: Timer | null = page.repeat(LINK_POLL, LINK_POLL_MS, () => void linkTick(page, run));
}

// One tick; ticks do not wait for one another, and only the first to see the link confirmed acts.
async function linkTick(page: Page, run: Timer | null): Promise<void> {
  const pending = page.pendingSignIn();
  if (!pending) {
    if (page.is(LINK_POLL, run)) page.stop(LINK_POLL);
    return;
  }
  let status: unknown;
  try {
    status = await invoke<unknown>("get_discord_status", { username: pending.username });
  } catch (e) {
    console.error("Failed to check Discord status:", e);
    return;
  }
  if (!page.is(LINK_POLL, run) || page.pendingSignIn() !== pending || !linkConfirmed(status)) return;
  page.stop(LINK_POLL);
  dispatch({ type: "discord/set", patch: { linked: true } });
  await showMessage("Discord account successfully linked! Logging you in...", { title: "Success", kind: "info" }).catch(() => {});
  if (page.pendingSignIn() === pending) page.once(AUTO_SIGN_IN, AUTO_SIGN_IN_DELAY_MS, () => void autoSignIn(page, pending));
}

// The sign-in with the kept name and password. Going back to the sign-in screen meanwhile
// cancels it: nothing of a reply that comes after that is taken.
async function autoSignIn(page: Page, pending: PendingSignIn): Promise<void> {
  if (page.pendingSignIn() !== pending) return;
  try {
    const reply = await invoke<unknown>("login", { payload: { username: pending.username, password: pending.password } });
    if (page.pendingSignIn() !== pending) return;
    if (reply && typeof reply === "object" && (reply as { success?: unknown }).success === true) {
      page.forgetSignIn();
      hideDiscordLink();
      signIn(page, pending.username, reply, { automatic: true });
      return;
    }
  } catch (e) {
    console.error("Auto-login failed:", e);
  }
  if (page.pendingSignIn() !== pending) return;
  hideDiscordLink();
  page.forgetSignIn();
}

/** "Back to Login": stops the poll and a waiting automatic sign-in, forgets the typed sign-in (also the password field) and goes back. */
export function backToLogin(page: Page): void {
  page.stop(LINK_POLL);
  page.stop(AUTO_SIGN_IN);
  page.forgetSignIn();
  const auth = getState().auth;
  dispatch({ type: "auth/set", patch: { loginPasswordDrawn: auth.loginPasswordDrawn + 1 } });
  hideDiscordLink();
  dispatch({ type: "auth/focusName" });
}
