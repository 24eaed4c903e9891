// Pure rules of the launcher's version gate and of its update progress. No DOM here.

/** The gate's result: `isValid` is false only when the launcher is older than the minimum. */
export interface VersionGateResult {
  isValid: boolean;
  /** The same as !isValid; the sign-in reads this name. */
  tooOld: boolean;
  currentVersion: string;
  requiredVersion: string;
  message: string;
}

function parts(version: string): number[] {
  return version.split(".").map((p) => {
    const n = /^\s*\d+\s*$/.test(p) ? Number(p) : NaN;
    return Number.isFinite(n) ? n : 0;
  });
}

/** Compares dotted versions part by part as numbers; a missing or non-numeric part counts as 0. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p < q) return -1;
    if (p > q) return 1;
  }
  return 0;
}

export function gateMessage(current: string, required: string): string {
  return `Launcher update required. You have v${current}, but v${required} or higher is required.`;
}

/** The gate for the launcher's version against the backend's minimum. */
export function versionGate(current: string, minimum: string): VersionGateResult {
  const isValid = compareVersions(current, minimum) >= 0;
  return { isValid, tooOld: !isValid, currentVersion: current, requiredVersion: minimum, message: isValid ? "" : gateMessage(current, minimum) };
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdateProgress {
  received: number;
  contentLength: number | null;
  text: string;
  /** The bar's width in percent; null leaves it where it is. */
  percent: number | null;
}

export function startProgress(): UpdateProgress {
  return { received: 0, contentLength: null, text: "Preparing to download update...", percent: 0 };
}

/**
 * The next progress state for one report of the updater. With no known length the received size
 * is shown instead of a percentage, and the bar stays where it is.
 */
export function nextProgress(p: UpdateProgress, e: DownloadEvent, version: string): UpdateProgress {
  switch (e.event) {
    case "Started": {
      const len = e.data?.contentLength;
      return { ...p, contentLength: typeof len === "number" && len > 0 ? len : null, text: `Downloading v${version}...`, percent: 0 };
    }
    case "Progress": {
      const received = p.received + (Number.isFinite(e.data?.chunkLength) ? e.data.chunkLength : 0);
      if (p.contentLength) {
        const percent = Math.min(100, Math.floor((received / p.contentLength) * 100));
        return { ...p, received, text: `Downloading... (${percent}%)`, percent };
      }
      return { ...p, received, text: `Downloading... (${(received / (1024 * 1024)).toFixed(1)} MB)`, percent: null };
    }
    default:
      return p;
  }
}
