// The page's one render: subscribed to the store, it draws every view from the state once per
// animation frame, however many actions came in between, each region on its own.
import { getState, markDrawn, subscribe, type State } from "./store";
import { regionsDrawing, runEach } from "./regions";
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
import { settleModals } from "./modal";

let frame = 0;
const afterDraw: (() => void)[] = [];

// One region that throws never stops the others from drawing (see regions.ts).
const drawRegions = regionsDrawing<State>([
  ["the shell", renderShell],
  ["the sign-in", renderSignIn],
  ["the Discord link", renderDiscord],
  ["the disclaimer", renderDisclaimer],
  ["the loadout panel", renderLoadoutPanel],
  ["the play hub", renderPlayHub],
  ["the social panel", renderSocialPanel],
  ["the party invite", renderInvite],
  ["the game-files dialog", renderFilesDialog],
  ["the pre-launch", renderPreLaunch],
  ["the updates", renderUpdates],
  [
    "the windows",
    (s) => {
      renderWindows(s, s.window === "loadout" ? loadoutWindow(s) : s.window === "settings" ? settingsWindow(s) : null);
      afterSettingsWindow(s);
    },
  ],
]);

function draw(): void {
  frame = 0;
  drawRegions(getState());
  settleModals();
  runEach(afterDraw.splice(0));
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
