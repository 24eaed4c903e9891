// The launcher's page: start-up.
import { invoke, shell } from "./bridge";
import { dispatch } from "./store";
import { listenToNativeEvents } from "./native-events";
import { afterNextDraw, startRender } from "./render";
import { bindBackdropMotion } from "./backdrop";
import { bindModals } from "./modal";
import { bindFlows } from "./flows";
import { loadApiConfig, loadLogos } from "./flows/sign-in";
import { startStatusPoll } from "./flows/server-status";
import { offerLauncherUpdate } from "./flows/launcher-update";
import { errorText, showMessage } from "./flows/dialogs";
import { bindShell } from "./views/shell";
import { bindDisclaimer } from "./views/disclaimer";
import { bindInvite } from "./views/invite";
import { bindFilesDialog } from "./views/files";
import { bindPreLaunchDialog } from "./views/prelaunch";
import { bindUpdateDialog } from "./views/update";
import { bindPlayHub } from "./views/playhub";
import { bindSocialPanel } from "./views/social";
import { bindLoadoutPanel } from "./views/loadout";
import { bindWindows } from "./views/windows";
import { bindKeyCapture } from "./views/settings";
import { Page } from "./session";

// Links leave through the system browser, never inside the window.
document.addEventListener("click", (e) => {
  const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!a || !/^https?:/i.test(a.href)) return;
  e.preventDefault();
  shell.open(a.href).catch((err) => console.error(err));
});

function bindViews(): void {
  bindShell();
  bindDisclaimer();
  bindInvite();
  bindFilesDialog();
  bindPreLaunchDialog();
  bindUpdateDialog();
  bindPlayHub();
  bindSocialPanel();
  bindLoadoutPanel();
  bindWindows();
  bindKeyCapture();
}

// The one owner of what the page starts: its timers, the current sign-in and the settings writer.
const page = new Page(invoke);

async function startUp(): Promise<void> {
  bindBackdropMotion();
  bindModals();
  bindViews();
  bindFlows(page);
  startRender();
  await listenToNativeEvents();
  await loadLogos();
  startStatusPoll(page);
  try {
    await loadApiConfig();
  } catch (e) {
    console.error("Fatal: Could not get API config.", e);
    await showMessage(`Could not connect to backend services. Error: ${errorText(e)}`, { title: "Connection Error" }).catch(() => {});
    return;
  }
  await offerLauncherUpdate();
  dispatch({ type: "page/started" });
  afterNextDraw(() => (document.body.dataset.ready = "true"));
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => void startUp());
else void startUp();
