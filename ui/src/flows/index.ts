// Which flow carries out which intent of the views, and the one hook of the flows' effects: every
// action with the state before and after it. Each flow is handed the current sign-in's session,
// the flows of the sign-in screen the page that owns their timers, and the flows of a window the
// owner of the window (or view) shown, made anew each time one shows.
import { dispatch, onAction, type State } from "../store";
import type { Page, Session, WindowOwner } from "../session";
import type { Action } from "../actions";
import { submitLogin, submitRegister } from "./sign-in";
import { agreeDisclaimer, logout } from "./signed-in";
import { backToLogin, generateLinkCode } from "./discord";
import { checkFromMandatory, restartNow } from "./launcher-update";
import { cancelQueue, followPlay, launchMatch, startQueue } from "./play";
import { followPostLaunch } from "./postlaunch";
import { closePreLaunch, followPreLaunch } from "./prelaunch";
import { browseInstallPath, checkGameFiles, followFiles, onMainButton, openFilesDialog } from "./files";
import { answerPartyInvite, followSocial, runAction, selectChannel, sendChatMessage, submitName, toggleDoNotDisturb } from "./social";
import { followLoadout } from "./loadout";
import { chooseTab, choosePreset, confirmResetKeybindings, endKeyCapture, followSettings, saveSettingsForm, settingsKey, startKeyCapture } from "./settings";

const report = (e: unknown) => console.error(e);

/** The intents of a signed-in page: without a session they do nothing. */
function carryOutSignedIn(session: Session, a: Action): void {
  switch (a.type) {
    case "queue/start":
      return void startQueue(session, a.queueId).catch(report);
    case "queue/cancel":
      return void cancelQueue(session).catch(report);
    case "match/spectate":
      return void launchMatch(session, a.address, a.port, true, false).catch(report);
    case "match/reconnect":
      return void launchMatch(session, a.address, a.port, false, true).catch(report);
    case "files/recheck":
      return void checkGameFiles(session).catch(report);
    case "files/browse":
      return void browseInstallPath(session).catch((e) => console.error("Browse failed:", e));
    case "files/main":
      return void onMainButton(session).catch(report);
    case "social/action":
      return void runAction(session, a.action, a.name).catch(report);
    case "chat/select":
      return void selectChannel(session, a.channel).catch(report);
  }
}

/** The intents of the settings window: without its owner (the window closed) they do nothing. */
function carryOutSettings(page: Page, owner: WindowOwner, a: Action): void {
  if (!owner.key.startsWith("settings:")) return;
  const settings = { page, owner };
  switch (a.type) {
    case "settings/tab":
      return chooseTab(settings, a.view);
    case "settings/preset":
      return void choosePreset(settings, a.folderName).catch(report);
    case "settings/edit":
      return void saveSettingsForm(settings, a.values).catch(report);
    case "settings/capture":
      return startKeyCapture(settings, a.command);
    case "settings/captured":
      return endKeyCapture(settings, a.name);
    case "settings/reset":
      return void confirmResetKeybindings(settings).catch(report);
  }
}

function carryOut(page: Page, session: Session | null, a: Action): void {
  if (session) carryOutSignedIn(session, a);
  if (page.window?.active()) carryOutSettings(page, page.window, a);
  switch (a.type) {
    case "signIn/submit":
      return void submitLogin(page, a.username, a.password).catch(report);
    case "register/submit":
      return void submitRegister(page, a.username, a.password).catch(report);
    case "logout":
      return void logout(page, false).catch(report);
    case "disclaimer/agree":
      return agreeDisclaimer();
    case "discord/generate":
      return void generateLinkCode(page).catch(report);
    case "discord/back":
      return backToLogin(page);
    case "mandatory/check":
      return void checkFromMandatory(page).catch(report);
    case "update/restart":
      return restartNow();
    case "prelaunch/closeClicked":
      return closePreLaunch();
    case "files/open":
      return openFilesDialog();
    case "files/close":
      return dispatch({ type: "files/set", patch: { open: false } });
    case "dnd/toggle":
      return toggleDoNotDisturb(session);
    case "chat/send":
      return void sendChatMessage(a.message, a.field).catch(report);
    case "party/invite":
      return submitName("invite", a.typed);
    case "friend/add":
      return submitName("add", a.typed);
    case "invite/answer":
      return void answerPartyInvite(a.accept).catch(report);
  }
}

/** The key of the window the state shows: the settings window's view, or the window's name. */
function windowKey(s: State): string | null {
  if (s.window === "settings") return settingsKey(s.ui.settingsView);
  return s.window;
}

/** The flows' effects of one action, in this order. The window shown keeps its owner; one that
 *  closed, or changed its view, ends it, and one that showed gets a new one. */
function follow(page: Page, session: Session | null, a: Action, before: State, after: State): void {
  const { owner, fresh } = page.showWindow(windowKey(after), session);
  followPlay(session, a, before, after);
  if (a.type === "socket/message") followPostLaunch(session, a.message);
  followPreLaunch(session, before, after);
  followFiles(session, a, after);
  followSocial(session, a, before, after);
  followLoadout(owner, fresh, a, before, after);
  if (owner) followSettings({ page, owner }, fresh, after);
}

/** Binds every flow to the page that owns them; called once at start-up. Intents raised before
 *  start-up ended do nothing. */
export function bindFlows(page: Page): void {
  onAction((a, before, after) => {
    const session = page.session;
    follow(page, session?.active() ? session : null, a, before, after);
    if (after.started) carryOut(page, session, a);
  });
}
