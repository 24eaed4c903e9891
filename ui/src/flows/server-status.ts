// The server-status indicator of the sign-in screen: whether the native side knows a backend
// address, checked at once and every 30 s while nobody is signed in.
import { invoke } from "../bridge";
import { dispatch, type ApiConfig } from "../store";
import { errorText, timeout } from "./dialogs";
import type { Page } from "../session";

const STATUS_POLL_MS = 30_000;
const CHECK_TIMEOUT_MS = 5_000;

async function checkServerStatus(): Promise<boolean> {
  dispatch({ type: "server/status", look: "checking", text: "Checking..." });
  try {
    const config = await Promise.race([invoke<ApiConfig>("get_api_config"), timeout(CHECK_TIMEOUT_MS, "TIMEOUT")]);
    if (config && typeof config.http_base_url === "string" && config.http_base_url !== "") {
      dispatch({ type: "server/status", look: "online", text: "Server Online" });
      return true;
    }
    dispatch({ type: "server/status", look: "offline", text: "Server Offline" });
    return false;
  } catch (e) {
    dispatch({ type: "server/status", look: "offline", text: errorText(e) === "TIMEOUT" ? "Connection Timeout" : "Server Offline" });
    return false;
  }
}

/** Checks at once and then every 30 s, on the page's timers, until stopped. */
export function startStatusPoll(page: Page): void {
  void checkServerStatus();
  page.repeat("server-status", STATUS_POLL_MS, () => void checkServerStatus());
}

export function stopStatusPoll(page: Page): void {
  page.stop("server-status");
}
