// The launcher's page: start-up.
import { invoke, shell } from "./bridge";
import { drawIcons } from "./icons";
import { byId, errorText, renderPage, setSignedInView, showMessage } from "./helpers";
import { apiConfig, state, type ApiConfig } from "./state";
import { agreeDisclaimer, focusSignIn, loadLogos, logout, showRegisterForm, startStatusPoll, submitLogin, submitRegister } from "./auth";
import { bindBackdropMotion } from "./backdrop";
import { offerLauncherUpdate } from "./version";
import { bindDiscordLink } from "./discord";
import { bindGameFiles } from "./files";
import { bindSettingsSliders } from "./settings";
import { bindPlayHub, bindPreLaunchDialog } from "./playhub";
import { bindLoadoutPanel } from "./loadout";
import { bindSocialPanel } from "./social";

function bindReactions(): void {
  bindDiscordLink();
  byId("login-form").addEventListener("submit", (e) => void submitLogin(e));
  byId("register-form").addEventListener("submit", (e) => void submitRegister(e));
  byId("show-register-button").addEventListener("click", () => showRegisterForm(true));
  byId("show-login-button").addEventListener("click", () => showRegisterForm(false));
  byId("logout-button").addEventListener("click", () => void logout(false));
  byId("disclaimer-agree-button").addEventListener("click", agreeDisclaimer);
  bindGameFiles();
  bindPreLaunchDialog();
  bindLoadoutPanel();
  bindPlayHub();
  bindSocialPanel();
  bindSettingsSliders();
}

// Links leave through the system browser, never inside the window.
document.addEventListener("click", (e) => {
  const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!a || !/^https?:/i.test(a.href)) return;
  e.preventDefault();
  shell.open(a.href).catch((err) => console.error(err));
});

async function startUp(): Promise<void> {
  bindBackdropMotion();
  drawIcons();
  await loadLogos();
  startStatusPoll();
  try {
    const config = await invoke<ApiConfig>("get_api_config");
    apiConfig.http_base_url = typeof config?.http_base_url === "string" ? config.http_base_url : "";
    apiConfig.ws_base_url = typeof config?.ws_base_url === "string" ? config.ws_base_url : "";
  } catch (e) {
    console.error("Fatal: Could not get API config.", e);
    await showMessage(`Could not connect to backend services. Error: ${errorText(e)}`, { title: "Connection Error" }).catch(() => {});
    return;
  }
  state.username = null;
  setSignedInView(false);
  try {
    await offerLauncherUpdate();
  } catch (e) {
    console.error("Launcher update check failed:", e);
  }
  bindReactions();
  renderPage();
  focusSignIn();
  document.body.dataset.ready = "true";
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => void startUp());
else void startUp();
