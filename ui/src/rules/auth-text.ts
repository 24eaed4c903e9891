// The sign-in side's texts: what the error line shows for a failed call or a refused reply.
// Pure rules, no DOM.

// The native HTTP client's text for a request that never got an answer: not sent, connection
// refused or cut, or the connection timed out.
const TRANSPORT_FAILURE = "error sending request for url (";

/** Whether a call failed because the backend could not be reached. */
export function isTransportFailure(text: string): boolean {
  return text.startsWith(TRANSPORT_FAILURE) || text.includes("fetch");
}

/**
 * The error line for a failed sign-in or registration call, from the error's text: the time-out
 * text for the page's own timer, the friendly text when the backend could not be reached, else
 * the error itself.
 */
export function failureText(text: string, timeoutCode: string, what: string, server: string): string {
  if (text === timeoutCode) return `${what} timed out. Please check your connection and try again.`;
  if (isTransportFailure(text)) return `Unable to connect to ${server} server. Please try again later.`;
  return `Error: ${text}`;
}

/** A member of a backend reply as text: texts and numbers as they are, anything else empty. */
export function replyText(reply: unknown, key: string): string {
  if (!reply || typeof reply !== "object") return "";
  const v = (reply as Record<string, unknown>)[key];
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return "";
}

/** The error line for a refused reply: its `message` when that is a non-empty text, else `fallback`. */
export function refusalText(reply: unknown, fallback: string): string {
  const m = reply && typeof reply === "object" ? (reply as Record<string, unknown>).message : undefined;
  return typeof m === "string" && m !== "" ? m : fallback;
}
