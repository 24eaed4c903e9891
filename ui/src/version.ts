// The launcher-version gate and the launcher update dialogs: call points for the rest of the page.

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

/** Asks the updater before a queue join; resolves true when the join may go on. */
export async function checkForLauncherUpdate(): Promise<boolean> {
  return true;
}

/** The launcher update dialog for an update the updater found. */
export async function showUpdateDialog(_update: unknown): Promise<void> {}
