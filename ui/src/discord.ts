// The Discord link screen and flow: call points for the rest of the page.

/** The sign-in kept between a "DISCORD_NOT_LINKED" answer and the automatic sign-in; memory only. */
let pendingLogin: { username: string; password: string } | null = null;

export function showDiscordLink(username: string, password: string): void {
  pendingLogin = { username, password };
}

export function clearPendingLogin(): void {
  pendingLogin = null;
}

export function hasPendingLogin(): boolean {
  return pendingLogin !== null;
}

export function bindDiscordLink(): void {}
