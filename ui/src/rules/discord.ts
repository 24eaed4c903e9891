// Readers of the backend's Discord link replies; nothing here touches the page.

type Obj = Record<string, unknown>;
const member = (v: unknown, key: string): unknown => (v && typeof v === "object" ? (v as Obj)[key] : undefined);

/** The verification code of a successful `start_discord_link` reply, else null. */
export function linkCode(reply: unknown): string | null {
  const code = member(reply, "verification_code");
  return member(reply, "success") === true && typeof code === "string" && code !== "" ? code : null;
}

/** The message for a reply that brought no code. */
export function linkRefusal(reply: unknown): string {
  const message = member(reply, "message");
  return typeof message === "string" && message !== "" ? message : "Failed to generate code";
}

/** Whether a `get_discord_status` reply says the account is linked and verified. */
export function linkConfirmed(status: unknown): boolean {
  return member(status, "is_linked") === true && member(status, "is_verified") === true;
}
