// Pure rules of the game-files dialog: what the dialog shows for a check result, how the texts of
// a download or a component update end it, and the speed line. No DOM here.

export type FilesStatus = "upToDate" | "updateRequired" | "notInstalled" | "corruptOrModified" | "tgModUpdateRequired";

export interface GameUpdateInfo {
  status: string;
  currentVersion: string | null;
  latestVersion: string | null;
  baseUrl: string | null;
}

/** One piece of the status line: a text and how it looks. */
export interface StatusPart {
  text: string;
  look?: "good" | "bad" | "warn" | "strong-bad";
}

export type ButtonIcon = "check-circle" | "download" | "wrench" | "tool" | "x" | "loader";
export type ButtonLook = "gold" | "green" | "red" | "outline";

export interface MainButton {
  label: string;
  icon: ButtonIcon;
  look: ButtonLook;
  disabled: boolean;
}

export interface FilesView {
  /** The status line, or null when it stays as it is (a download or update runs). */
  status: StatusPart[] | null;
  /** The bar's width in percent, or null when it stays as it is. */
  bar: number | null;
  button: MainButton;
}

/** A version as the dialog writes it: "v1.2.3", or "unknown" when there is none. */
export function versionLabel(version: string | null | undefined): string {
  return typeof version === "string" && version !== "" ? `v${version}` : "unknown";
}

function hasVersion(v: string | null | undefined): v is string {
  return typeof v === "string" && v !== "";
}

/**
 * What the dialog draws. A download or a component update in progress decides the button alone;
 * otherwise the last check's status does. A download needs the newest version: while it is
 * unknown the button carries no version and is disabled, so no download starts without one.
 */
export function filesView(info: GameUpdateInfo, busy: { downloading: boolean; repairing: boolean }): FilesView {
  if (busy.downloading) return { status: null, bar: null, button: { label: "Cancel Download", icon: "x", look: "red", disabled: false } };
  if (busy.repairing) return { status: null, bar: null, button: { label: "Updating...", icon: "loader", look: "outline", disabled: true } };
  const latest = info.latestVersion;
  const known = hasVersion(latest);
  const suffix = known ? ` v${latest}` : "";
  switch (shownStatus(info)) {
    case "upToDate":
      return {
        status: known ? [{ text: "Game is up to date! " }, { text: `v${latest}`, look: "good" }] : [{ text: "Game is up to date!" }],
        bar: 100,
        button: { label: "Verified", icon: "check-circle", look: "green", disabled: true },
      };
    case "updateRequired":
      return {
        status: [
          { text: "Update required. Have " },
          { text: versionLabel(info.currentVersion), look: "bad" },
          { text: ", need " },
          { text: versionLabel(latest), look: "good" },
          { text: "." },
        ],
        bar: 0,
        button: { label: known ? `Update to v${latest}` : "Update", icon: "download", look: "gold", disabled: !known },
      };
    case "tgModUpdateRequired":
      return {
        status: [{ text: "Critical component " }, { text: "(DeDor.u)", look: "warn" }, { text: " requires an update." }],
        bar: 0,
        button: { label: "Update Component", icon: "wrench", look: "gold", disabled: false },
      };
    case "corruptOrModified":
      return {
        status: [{ text: "Files corrupt.", look: "strong-bad" }, { text: " Please repair." }],
        bar: 0,
        button: { label: `Repair / Download${suffix}`, icon: "tool", look: "gold", disabled: !known },
      };
    default:
      return {
        status: [{ text: "Game not found. Please download." }],
        bar: 0,
        button: { label: `Download${suffix}`, icon: "download", look: "gold", disabled: !known },
      };
  }
}

// "latest" is the settings' stand-in for "no version chosen yet": the check calls that an update,
// but the player has nothing installed, and the dialog says so.
const NO_VERSION = "latest";

function shownStatus(info: GameUpdateInfo): string {
  return info.status === "updateRequired" && info.currentVersion === NO_VERSION ? "notInstalled" : info.status;
}

/** What the main button does for the last check's result when nothing runs. */
export function mainAction(info: GameUpdateInfo): "component" | "download" | "none" {
  if (info.status === "tgModUpdateRequired") return "component";
  if (info.status === "upToDate") return "none";
  return hasVersion(info.latestVersion) && typeof info.baseUrl === "string" ? "download" : "none";
}

// The texts a download reports on its way. They name files, and a file name may hold any word, so
// they are told apart before the words that end a download are looked for.
const ON_THE_WAY = [
  "Fetching file manifest...",
  "Validating local files...",
  "Validating: ",
  "Reused locally: ",
  "Downloading files (",
  "Finalizing... (",
  "Processing complete (",
  "Downloading critical component",
];

/** How a "download-progress" text bears on the download: done, ended without success, or neither. */
export function downloadOutcome(text: string): "done" | "ended" | "progress" {
  if (ON_THE_WAY.some((p) => text.startsWith(p))) return "progress";
  if (text.includes("Installation complete!")) return "done";
  if (/error|cancelled|incomplete/i.test(text)) return "ended";
  return "progress";
}

/** How a "tgmod-update-progress" text bears on the component update. */
export function componentOutcome(text: string): "done" | "failed" | "progress" {
  if (text.startsWith("Update complete")) return "done";
  if (/error/i.test(text)) return "failed";
  return "progress";
}

/** The speed line for a report's `speed_mbs`: two decimals and " MB/s" above 0.01, else nothing. */
export function speedText(speed: unknown): string {
  return typeof speed === "number" && Number.isFinite(speed) && speed > 0.01 ? `${speed.toFixed(2)} MB/s` : "";
}

/** A bar width from a percentage or a 0..1 fraction, kept within 0..100. */
export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

/** A check reply as the page keeps it; anything missing reads as not installed and unknown. */
export function readUpdateInfo(reply: unknown): GameUpdateInfo {
  const r = (reply && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    status: typeof r.status === "string" ? r.status : "notInstalled",
    currentVersion: text(r.currentVersion),
    latestVersion: text(r.latestVersion),
    baseUrl: text(r.baseUrl),
  };
}
