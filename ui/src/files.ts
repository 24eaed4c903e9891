// The settings window and the game-files dialog: call points for the rest of the page.

export async function checkGameFiles(): Promise<void> {}

export function bindGameFiles(): void {}
