// The Discord link screen in the real window against the fake backend: a sign-in refused with
// "DISCORD_NOT_LINKED" shows it, a code comes from the backend, the status poll's confirmation
// signs the player in by itself, and "Back to Login" forgets the typed sign-in.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, readLines, until, firstTest } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { signedInReply } from "./fixtures.mjs";

let s, q, click, type, route, requests, control, dialogs, picture;

const shown = (id) => q("const el = document.getElementById(arguments[0]); return !!el && el.getClientRects().length > 0;", id);
const text = (id) => q("return document.getElementById(arguments[0]).textContent.replace(/\\s+/g, ' ').trim();", id);

// The link poll asks for the status every 3 s.
const POLL_MS = 3000;
const NOT_LINKED = { success: false, error_code: "DISCORD_NOT_LINKED", message: "Link your Discord account first." };
const SIGNED_IN = signedInReply({
  username: "linker",
  initial_queue_status: { status: { type: "Searching", payload: { queue_id: 3 } }, is_in_match: true },
});

// Types the sign-in and submits it; the backend refuses it as not linked.
async function refusedSignIn(password) {
  await route("POST", "/auth/login", NOT_LINKED);
  await q("document.getElementById('login-username').value = ''; document.getElementById('login-password').value = '';");
  await type("#login-username", "linker");
  await type("#login-password", password);
  await click("#login-submit");
  await waitFor("the link screen", () => shown("discord-link-container"));
}

/** A code generated on an earlier visit of the link screen, left through Back to Login (as the
 *  first test leaves it; made here when that test did not run). */
async function earlierCode() {
  if ((await text("verification-code-text")) === "<b>K7-XQ2</b>") return;
  await refusedSignIn("secret one");
  await route("POST", "/discord/link", { success: true, verification_code: "<b>K7-XQ2</b>", message: "ok" });
  await click("#generate-code-button");
  await waitFor("the code", async () => (await text("verification-code-text")) === "<b>K7-XQ2</b>");
  await click("#back-to-login-button");
  await waitFor("the sign-in screen", () => shown("auth-container"));
}

beforeEach(firstTest(async () => {
  s = await startSession("discord");
  ({ q, click, type, route, requests, control, dialogs, picture } = s);
  await q("localStorage.setItem('disclaimer_agreed_v1', 'true');");
}));

after(async () => {
  await s?.stop();
});

test("DISCORD_NOT_LINKED shows the link screen; a code comes from the backend; Back to Login forgets the password", async () => {
  await refusedSignIn("secret one");
  assert.equal(await shown("auth-container"), false);
  assert.equal(await text("discord-link-container").then((t) => t.startsWith("Link Discord Account You must link your Discord account and be in the server.")), true);
  assert.match(await text("discord-link-container"), /1\. Generate a verification code Click the button below to get your unique code 2\. Open Discord Find our bot Pellwick Launcher Bot 3\. Send the code as a DM The bot will verify and link your account/);
  assert.equal(await shown("verification-code-display"), false);
  assert.equal(await text("generate-code-button"), "Generate Verification Code");
  await picture("discord-link");

  // A refusal shows its message; the button comes back as it was.
  await route("POST", "/discord/link", { success: false, message: "Too many codes. Try again later." });
  await click("#generate-code-button");
  const refusal = await waitFor("the refusal", () => dialogs().find((d) => d.title === "Error"));
  assert.deepEqual([refusal.message, refusal.kind], ["Too many codes. Try again later.", "error"]);
  await waitFor("the button back", async () => (await text("generate-code-button")) === "Generate Verification Code");
  assert.equal(await q("return document.getElementById('generate-code-button').disabled;"), false);
  assert.equal(await shown("verification-code-display"), false);

  await route("POST", "/discord/link", { success: true, verification_code: "<b>K7-XQ2</b>", message: "ok" }, { delay: 700 });
  await click("#generate-code-button");
  await waitFor("Generating...", async () => (await text("generate-code-button")) === "Generating...", { timeout: 3000 });
  assert.equal(await q("return document.getElementById('generate-code-button').disabled;"), true);
  await waitFor("the code", async () => (await text("verification-code-text")) === "<b>K7-XQ2</b>");
  assert.equal(await q("return document.querySelector('#verification-code-text b');"), null);
  assert.equal(await text("generate-code-button"), "Generate New Code");
  assert.equal(await shown("verification-status"), true);
  assert.equal(await text("verification-status"), "Waiting for Discord verification...");
  assert.match(await text("verification-code-display"), /^Your verification code: .* This code expires in 10 minutes/);
  assert.deepEqual((await requests("/discord/link")).at(-1).body, { username: "linker" });
  await picture("discord-code");

  // The poll asks every 3 s; a link that is not verified yet keeps it going.
  await control("discord", { user: "linker", is_linked: true, is_verified: false });
  await waitFor("two status checks", async () => (await requests("/discord/status/linker")).length >= 2, { timeout: 10000 });
  let lastCheck = { count: (await requests("/discord/status/linker")).length, at: Date.now() };
  assert.equal(await shown("discord-link-container"), true);

  // The invitation opens outside the window.
  await click("#discord-link-container a");
  const opened = await waitFor("the invitation", () => readLines(s.env.PELLWICK_OPEN_LOG)[0]);
  assert.match(opened, /^https:\/\/discord\.gg\//);

  await click("#back-to-login-button");
  await waitFor("the sign-in screen", () => shown("auth-container"));
  assert.equal(await shown("discord-link-container"), false);
  assert.equal(await q("return document.getElementById('login-password').value;"), "");
  assert.equal(await q("return document.getElementById('login-username').value;"), "linker");
  const checks = (await requests("/discord/status/linker")).length;
  // One period of the poll after its last check, and a margin: no check may come. The last check
  // is the one seen above, or, when another came meanwhile, no later than now.
  if (checks !== lastCheck.count) lastCheck = { count: checks, at: Date.now() };
  await until(lastCheck.at + POLL_MS + 500);
  assert.equal((await requests("/discord/status/linker")).length, checks, "the poll stopped");
});

test("the confirmed link signs the player in by itself with the typed name and password, once", async () => {
  await earlierCode();
  await control("discord", { user: "linker", is_linked: false, is_verified: false });
  await refusedSignIn("secret two");
  // The screen still shows the earlier code until a new one is generated.
  assert.equal(await text("verification-code-text"), "<b>K7-XQ2</b>");
  assert.equal(await shown("verification-status"), true);
  await route("POST", "/discord/link", { success: true, verification_code: "NEW-CODE", message: "ok" });
  await click("#generate-code-button");
  await waitFor("the new code", async () => (await text("verification-code-text")) === "NEW-CODE");

  const logins = (await requests("/auth/login")).length;
  await route("POST", "/auth/login", SIGNED_IN);
  await control("discord", { user: "linker", is_linked: true, is_verified: true });
  await waitFor("the success text", async () => (await text("verification-status")) === "Discord account linked successfully!", { timeout: 10000 });
  const linkedAt = Date.now();
  const checks = (await requests("/discord/status/linker")).length;
  const success = await waitFor("the success message", () => dialogs().find((d) => d.title === "Success"));
  assert.deepEqual([success.message, success.kind], ["Discord account successfully linked! Logging you in...", "info"]);
  await picture("discord-linked");
  await waitFor("the main screen", () => shown("app-container"), { timeout: 8000 });
  assert.ok(Date.now() - linkedAt >= 1000, "signed in only after the pause");
  assert.equal(await shown("discord-link-container"), false);
  assert.equal(await shown("auth-container"), false);
  const sent = (await requests("/auth/login")).slice(logins).map((r) => [r.body.username, r.body.password]);
  assert.deepEqual(sent, [["linker", "secret two"]]);
  assert.equal(await q("return localStorage.getItem('varrel-launcher-username');"), "linker");
  // The automatic sign-in leaves the backdrop moving and takes no queue status from the reply.
  assert.equal(await q("return document.getElementById('background-animation').classList.contains('animation-paused');"), false);
  await waitFor("the socket", async () => (await control("sockets")).some((s) => s.user === "linker" && s.open));
  // A second sign-in could only follow another check that finds the link: one period of the poll
  // after the check that found it, and a margin, none has come, nor a second sign-in.
  await until(linkedAt + POLL_MS + 500);
  assert.equal((await requests("/discord/status/linker")).length, checks, "no check after the link");
  assert.equal((await requests("/auth/login")).length, logins + 1, "one sign-in only");
  assert.equal(dialogs().filter((d) => d.title === "Success").length, 1);

  await click("#logout-button");
  await waitFor("the sign-in screen", () => shown("auth-container"));
});

test("a refused automatic sign-in returns silently to the sign-in screen", async () => {
  await control("discord", { user: "linker", is_linked: false, is_verified: false });
  await refusedSignIn("secret three");
  await route("POST", "/discord/link", { success: true, verification_code: "THIRD-1", message: "ok" });
  await click("#generate-code-button");
  await waitFor("a code", async () => (await text("verification-code-text")) === "THIRD-1");
  const before = dialogs().length;
  await route("POST", "/auth/login", { success: false, error_code: "VERSION_TOO_OLD", message: "Update the launcher." });
  await control("discord", { user: "linker", is_linked: true, is_verified: true });
  await waitFor("the sign-in screen", () => shown("auth-container"), { timeout: 12000 });
  assert.equal(await shown("discord-link-container"), false);
  assert.equal(await shown("app-container"), false);
  assert.deepEqual(dialogs().slice(before).map((d) => d.title), ["Success"], "no message besides the success");
  assert.equal(await q("return document.getElementById('login-error').textContent;"), "");
});
