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
