// The Lucide icons the page draws; an element names its icon in a data-lucide attribute.
// Only the static markup of index.html and setButtonContent use these placeholders; templates
// draw their icons with icon() from view.ts. One name per line, in alphabetical order.
import {
  createIcons,
  Check,
  Folder,
  Gamepad2,
  HardDrive,
  LoaderCircle,
  LogOut,
  Play,
  RefreshCw,
  Rocket,
  ShieldAlert,
  ShieldCheck,
  Swords,
  UserPlus,
  Users,
  X,
} from "lucide";

const ICONS = {
  Check,
  Folder,
  Gamepad2,
  HardDrive,
  LoaderCircle,
  LogOut,
  Play,
  RefreshCw,
  Rocket,
  ShieldAlert,
  ShieldCheck,
  Swords,
  UserPlus,
  Users,
  X,
};

/** Draws every icon placeholder that is not drawn yet. */
export function drawIcons(): void {
  createIcons({ icons: ICONS });
}

/** Gives a button one icon and a label, replacing what it showed. */
export function setButtonContent(button: HTMLElement, icon: string, label: string, spin = false): void {
  const i = document.createElement("i");
  i.setAttribute("data-lucide", icon);
  i.setAttribute("class", spin ? "h-5 w-5 animate-spin" : "h-5 w-5");
  const span = document.createElement("span");
  span.textContent = label;
  button.replaceChildren(i, span);
  drawIcons();
}
