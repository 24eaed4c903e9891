// The social panel: party, friends and chat. Call points for the rest of the page.
import { state } from "./state";

export function renderSocialPanel(): void {
  const box = document.getElementById("social-panel-content");
  if (!box || box.childElementCount) return;
  const p = document.createElement("p");
  p.className = "text-sm text-realm-text-dim";
  p.textContent = "Your party, friends and chat appear here.";
  box.append(p);
}

export function loadClosedDms(): void {}

export function loadDoNotDisturb(): void {}

export function applyUnreadDms(_unread: unknown): void {}

export async function loadChatHistory(_channel: string): Promise<void> {}

export function bindSocialPanel(): void {
  void state.chat;
}
