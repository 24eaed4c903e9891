// The page's one render: subscribed to the store, it draws every view from the state once per
// animation frame, however many actions came in between.
import { getState, markDrawn, subscribe } from "./store";
import { renderShell } from "./views/shell";
import { renderSignIn } from "./views/signin";
import { renderDiscord } from "./views/discord";
import { renderDisclaimer } from "./views/disclaimer";
import { renderLoadoutPanel, loadoutWindow } from "./views/loadout";
import { settingsWindow, afterSettingsWindow } from "./views/settings";
import { renderPlayHub } from "./views/playhub";
import { renderSocialPanel } from "./views/social";
import { renderInvite } from "./views/invite";
import { renderFilesDialog } from "./views/files";
import { renderPreLaunch } from "./views/prelaunch";
import { renderUpdates } from "./views/update";
import { renderWindows } from "./views/windows";

let frame = 0;
const afterDraw: (() => void)[] = [];

function draw(): void {
  frame = 0;
  const s = getState();
  renderShell(s);
  renderSignIn(s);
  renderDiscord(s);
  renderDisclaimer(s);
  renderLoadoutPanel(s);
  renderPlayHub(s);
  renderSocialPanel(s);
  renderInvite(s);
  renderFilesDialog(s);
  renderPreLaunch(s);
  renderUpdates(s);
  renderWindows(s, s.window === "loadout" ? loadoutWindow(s) : s.window === "settings" ? settingsWindow(s) : null);
  afterSettingsWindow(s);
  for (const fn of afterDraw.splice(0)) fn();
  markDrawn();
}

function schedule(): void {
  if (!frame) frame = requestAnimationFrame(draw);
}

/** Draws the page now and then after every change of the state. */
export function startRender(): void {
  subscribe(schedule);
  draw();
}

/** Runs `fn` once the next drawing is done. */
export function afterNextDraw(fn: () => void): void {
  afterDraw.push(fn);
  schedule();
}
