// Which flow carries out which intent of the views, and the flows' own reactions to the store.
import { dispatch, getState, onAction } from "../store";
import type { Action } from "../actions";
import { submitLogin, submitRegister } from "./sign-in";
import { agreeDisclaimer, logout } from "./signed-in";
import { backToLogin, generateLinkCode } from "./discord";
import { checkFromMandatory, restartNow } from "./launcher-update";
import { bindPlay, cancelQueue, launchMatch, startQueue } from "./play";
import { bindPostLaunch } from "./postlaunch";
import { closePreLaunch } from "./prelaunch";
import { bindFiles, browseInstallPath, checkGameFiles, onMainButton, openFilesDialog } from "./files";
import { answerPartyInvite, bindSocial, runAction, selectChannel, sendChatMessage, submitName, toggleDoNotDisturb } from "./social";
import { bindLoadout } from "./loadout";
import { bindSettings, chooseTab, choosePreset, confirmResetKeybindings, endKeyCapture, saveSettingsForm, startKeyCapture } from "./settings";

const report = (e: unknown) => console.error(e);

function carryOut(a: Action): void {
  switch (a.type) {
    case "signIn/submit":
      return void submitLogin(a.username, a.password).catch(report);
    case "register/submit":
      return void submitRegister(a.username, a.password).catch(report);
    case "logout":
      return void logout(false).catch(report);
    case "disclaimer/agree":
      return agreeDisclaimer();
    case "discord/generate":
      return void generateLinkCode().catch(report);
    case "discord/back":
      return backToLogin();
    case "mandatory/check":
      return void checkFromMandatory().catch(report);
    case "update/restart":
      return restartNow();
    case "queue/start":
      return void startQueue(a.queueId).catch(report);
    case "queue/cancel":
      return void cancelQueue().catch(report);
    case "match/spectate":
      return void launchMatch(a.address, a.port, true, false).catch(report);
    case "match/reconnect":
      return void launchMatch(a.address, a.port, false, true).catch(report);
    case "prelaunch/closeClicked":
      return closePreLaunch();
    case "files/open":
      return openFilesDialog();
    case "files/close":
      return dispatch({ type: "files/set", patch: { open: false } });
    case "files/recheck":
      return void checkGameFiles().catch(report);
    case "files/browse":
      return void browseInstallPath().catch((e) => console.error("Browse failed:", e));
    case "files/main":
      return void onMainButton().catch(report);
    case "dnd/toggle":
      return toggleDoNotDisturb();
    case "social/action":
      return void runAction(a.action, a.name).catch(report);
    case "chat/select":
      return void selectChannel(a.channel).catch(report);
    case "chat/send":
      return void sendChatMessage(a.message, a.field).catch(report);
    case "party/invite":
      return submitName("invite", a.typed);
    case "friend/add":
      return submitName("add", a.typed);
    case "invite/answer":
      return void answerPartyInvite(a.accept).catch(report);
    case "settings/tab":
      return chooseTab(a.view);
    case "settings/preset":
      return void choosePreset(a.folderName).catch(report);
    case "settings/edit":
      return void saveSettingsForm(a.values).catch(report);
    case "settings/capture":
      return startKeyCapture(a.command);
    case "settings/captured":
      return endKeyCapture(a.name);
    case "settings/reset":
      return void confirmResetKeybindings().catch(report);
  }
}

/** Binds every flow; called once at start-up. Intents raised before start-up ended do nothing. */
export function bindFlows(): void {
  bindPlay();
  bindPostLaunch();
  bindFiles();
  bindSocial();
  bindLoadout();
  bindSettings();
  onAction((a) => {
    if (getState().started) carryOut(a);
  });
}
