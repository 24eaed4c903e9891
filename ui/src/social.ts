// The social panel: party, friends and chat. Call points for the rest of the page; the panel's
// own area fills them in.
import { placeholder } from "./placeholder";
import { state } from "./state";

export function renderSocialPanel(): void {
  placeholder("social-panel-content", "Your party, friends and chat appear here.");
}

/** Renders the active channel's messages only. */
export function renderChatMessages(): void {}

export function loadClosedDms(): void {}

export function loadDoNotDisturb(): void {}

/** Switches do-not-disturb (the loadout panel's button). */
export function toggleDoNotDisturb(): void {
  state.doNotDisturb = !state.doNotDisturb;
}

export function applyUnreadDms(_unread: unknown): void {}

export async function loadChatHistory(_channel: string): Promise<void> {}

/** Opens a closed direct-message channel again, makes it active and loads its history. */
export async function reopenDm(_channel: string): Promise<void> {}

/** Shows the first pending party invitation, if any. */
export function showPartyInvite(): void {}

export function bindSocialPanel(): void {
  void state.chat;
}
