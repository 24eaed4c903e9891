// The social panel: party, friends and chat. Call points for the rest of the page.
import { placeholder } from "./placeholder";
import { state } from "./state";

export function renderSocialPanel(): void {
  placeholder("social-panel-content", "Your party, friends and chat appear here.");
}

export function loadClosedDms(): void {}

export function loadDoNotDisturb(): void {}

export function applyUnreadDms(_unread: unknown): void {}

export async function loadChatHistory(_channel: string): Promise<void> {}

export function bindSocialPanel(): void {
  void state.chat;
}
