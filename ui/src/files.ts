// The settings window and the game-files dialog: call points for the rest of the page. The
// game-files check keeps the last result and tells the play hub whether the installation is up
// to date; the dialog around it comes with the game-files area.
import { invoke } from "./bridge";
import { state } from "./state";
import { renderPlayContent } from "./playhub";

export async function checkGameFiles(): Promise<void> {
  try {
    const info = await invoke<typeof state.gameUpdate>("check_for_game_updates");
    state.gameUpdate = { ...state.gameUpdate, ...info };
    state.ui.gameFilesValidated = info?.status === "upToDate";
  } catch (e) {
    console.error("Game files check failed:", e);
    state.ui.gameFilesValidated = false;
  }
  renderPlayContent();
}

/** Opens the game-files dialog ("Manage Files", and the hub when a launch finds files not ready). */
export function openGameFilesDialog(): void {
  const d = document.getElementById("game-files-dialog") as HTMLDialogElement | null;
  if (d && !d.open) d.showModal();
}

export function bindGameFiles(): void {}

export function bindSettingsSliders(): void {}
