// The sign-in screen: the two logos, sign-in with its version gate, and registration.
import { invoke } from "../bridge";
import { dispatch, getState } from "../store";
import { failureText, refusalText, replyText } from "../rules/auth-text";
import { readApiConfig } from "../rules/decode";
import { checkLauncherVersion, showMandatoryUpdate } from "./launcher-update";
import { showDiscordLink } from "./discord";
import { signIn } from "./signed-in";
import { errorText, timeout } from "./dialogs";
import type { Page } from "../session";

const CALL_TIMEOUT_MS = 5_000;
const REGISTER_RETURN_MS = 2_000;
const VERSION_CODES = new Set(["VERSION_TOO_OLD", "VERSION_MISSING", "INVALID_VERSION_FORMAT"]);

export async function loadLogos(): Promise<void> {
  try {
    const [auth, main] = await Promise.all([invoke<string>("get_auth_logo_base64"), invoke<string>("get_main_logo_base64")]);
    dispatch({ type: "logos/loaded", auth: typeof auth === "string" ? auth : "", main: typeof main === "string" ? main : "" });
  } catch (e) {
    console.error("Failed to load logos from backend:", e);
    dispatch({ type: "logos/loaded", auth: "", main: "" });
  }
}

/** Reads the backend's base URLs into the state, once at start-up; fails with the command's error. */
export async function loadApiConfig(): Promise<void> {
  dispatch({ type: "api/config", config: readApiConfig(await invoke<unknown>("get_api_config")) });
}

const member = (obj: unknown, key: string): unknown => (obj && typeof obj === "object" ? (obj as Record<string, unknown>)[key] : undefined);

export async function submitLogin(page: Page, username: string, password: string): Promise<void> {
  const auth = getState().auth;
  if (auth.loginStarting || auth.loginBusy) return;
  console.log("Starting login process...");
  // The version check runs before the button is disabled; this keeps a second submit out meanwhile.
  dispatch({ type: "auth/set", patch: { loginStarting: true } });
  let gate;
  try {
    gate = await checkLauncherVersion();
  } finally {
    dispatch({ type: "auth/set", patch: { loginStarting: false } });
  }
  if (gate.tooOld) {
    showMandatoryUpdate(gate);
    return;
  }
  dispatch({ type: "auth/set", patch: { loginError: null, loginBusy: true } });
  try {
    const reply = await Promise.race([invoke<unknown>("login", { payload: { username, password } }), timeout(CALL_TIMEOUT_MS, "LOGIN_TIMEOUT")]);
    if (member(reply, "success") !== true) {
      const code = member(reply, "error_code");
      if (typeof code === "string" && VERSION_CODES.has(code)) {
        showMandatoryUpdate({
          currentVersion: replyText(reply, "current_version") || "Unknown",
          requiredVersion: replyText(reply, "minimum_version") || "0.9.50",
          message: replyText(reply, "message"),
        });
        return;
      }
      if (code === "DISCORD_NOT_LINKED") {
        showDiscordLink(page, username, password);
        return;
      }
      dispatch({ type: "auth/set", patch: { loginError: refusalText(reply, "Login failed.") } });
      return;
    }
    signIn(page, username, reply);
  } catch (e) {
    console.error("Login error:", e);
    dispatch({ type: "auth/set", patch: { loginError: failureText(errorText(e), "LOGIN_TIMEOUT", "Login", "login") } });
  } finally {
    dispatch({ type: "auth/set", patch: { loginBusy: false } });
  }
}

export async function submitRegister(page: Page, username: string, password: string): Promise<void> {
  if (getState().auth.registerBusy) return;
  dispatch({ type: "auth/set", patch: { registerSuccess: null, registerError: null, registerBusy: true } });
  try {
    const reply = await Promise.race([invoke<unknown>("register", { payload: { username, password } }), timeout(CALL_TIMEOUT_MS, "REGISTER_TIMEOUT")]);
    if (member(reply, "success") === true) {
      dispatch({ type: "auth/set", patch: { registerSuccess: "Success! You can now log in." } });
      page.once("register-return", REGISTER_RETURN_MS, () => {
        // Only while the sign-in screen is still the one in front.
        if (!getState().isLoggedIn) dispatch({ type: "auth/showForm", form: "login" });
      });
    } else {
      dispatch({ type: "auth/set", patch: { registerError: refusalText(reply, "Registration failed.") } });
    }
  } catch (e) {
    dispatch({ type: "auth/set", patch: { registerError: failureText(errorText(e), "REGISTER_TIMEOUT", "Registration", "registration") } });
  } finally {
    dispatch({ type: "auth/set", patch: { registerBusy: false } });
  }
}
