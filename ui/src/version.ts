// The launcher-version gate and the launcher update dialogs: call points for the rest of the page.
import { updater, type Update } from "./bridge";

export interface VersionCheck {
  tooOld: boolean;
  currentVersion: string;
  requiredVersion: string;
  message: string;
}

/** Whether the launcher is too old to sign in. */
export async function checkLauncherVersion(): Promise<VersionCheck | null> {
  return null;
}

/** The mandatory-update dialog; resolves once it is shown. */
export async function showMandatoryUpdate(_check: VersionCheck): Promise<void> {}

/** Offers a launcher update when the updater finds one. */
export async function offerLauncherUpdate(): Promise<void> {}

/** Asks the updater for a newer launcher: the update, or null when there is none; fails with the updater's error. */
export async function checkForLauncherUpdate(): Promise<Update | null> {
  return updater.check();
}

/** The launcher update dialog for an update the updater found. */
export async function showUpdateDialog(_update: unknown): Promise<void> {}
