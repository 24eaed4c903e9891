// The sign-in screen's flows in Node on a fake bridge and fake timers: the version gate, one
// submit at a time, and the Discord link with its automatic sign-in and its way back.
import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { fakeTimers, loadPage, settle, until } from "./fake-page.mjs";

const gate = { get_app_version: () => "0.9.77", get_launcher_requirements: () => ({ minimum_version: "0.9.50" }) };

test("one submit at a time; a too-old launcher shows the mandatory dialog instead of signing in", async (t) => {
  fakeTimers(t);
  let answer;
  const page = await loadPage({ ...gate, login: () => new Promise((resolve) => (answer = resolve)) });
  page.dispatch({ type: "signIn/submit", username: "me", password: "pw" });
  page.dispatch({ type: "signIn/submit", username: "me", password: "pw" });
  await until("the login call", () => page.called().includes("login"));
  page.dispatch({ type: "signIn/submit", username: "me", password: "pw" });
  await settle();
  assert.equal(page.called().filter((c) => c === "login").length, 1);
  answer({ success: false, message: "Wrong password." });
  await settle();
  assert.deepEqual([page.getState().auth.loginBusy, page.getState().auth.loginStarting, page.getState().isLoggedIn], [false, false, false]);

  page.replies.get_launcher_requirements = () => ({ minimum_version: "1.0.0" });
  page.dispatch({ type: "signIn/submit", username: "me", password: "pw" });
  await until("the mandatory dialog", () => page.getState().mandatory !== null);
  assert.deepEqual([page.getState().mandatory.current, page.getState().mandatory.required], ["0.9.77", "1.0.0"]);
  assert.equal(page.called().filter((c) => c === "login").length, 1);
});

test("the Discord link: a code, the poll until linked, then the automatic sign-in with the typed name; back to login forgets it", async (t) => {
  fakeTimers(t);
  let linked = false;
  const page = await loadPage({
    ...gate,
    login: ({ payload }) => (linked ? { success: true, username: payload.username } : { success: false, error_code: "DISCORD_NOT_LINKED" }),
    start_discord_link: () => ({ success: true, verification_code: "ABC123" }),
    get_discord_status: () => ({ is_linked: linked, is_verified: linked }),
    check_for_reconnect: () => ({ success: false }),
  });
  page.dispatch({ type: "signIn/submit", username: "ann", password: "secret" });
  await until("the link screen", () => page.getState().discord.shown);
  assert.equal(JSON.stringify(page.getState()).includes("secret"), false, "the password is kept out of the state");
  page.dispatch({ type: "discord/generate" });
  await until("the code", () => page.getState().discord.code === "ABC123");
  assert.deepEqual(page.calls.find((c) => c.cmd === "start_discord_link").args, { payload: { username: "ann" } });
  mock.timers.tick(3_000);
  await settle();
  assert.equal(page.called().filter((c) => c === "get_discord_status").length, 1);
  linked = true;
  mock.timers.tick(3_000);
  await until("the success message", () => page.called().includes("plugin:dialog|message"));
  mock.timers.tick(3_000);
  await settle();
  assert.equal(page.called().filter((c) => c === "get_discord_status").length, 2, "the poll stopped once linked");
  await until("the automatic sign-in", () => page.getState().isLoggedIn);
  assert.deepEqual([page.getState().username, page.getState().discord.shown, page.getState().backdropPaused], ["ann", false, false]);
  assert.deepEqual(page.calls.filter((c) => c.cmd === "login").at(-1).args, { payload: { username: "ann", password: "secret" } });
  await page.logout();

  // Back to login stops the poll and forgets the typed sign-in.
  linked = false;
  page.dispatch({ type: "signIn/submit", username: "bob", password: "pw2" });
  await until("the link screen again", () => page.getState().discord.shown);
  page.dispatch({ type: "discord/generate" });
  await until("a code", () => page.getState().discord.polling);
  page.dispatch({ type: "discord/back" });
  const polls = page.called().filter((c) => c === "get_discord_status").length;
  linked = true;
  mock.timers.tick(10_000);
  await settle();
  assert.equal(page.called().filter((c) => c === "get_discord_status").length, polls);
  assert.deepEqual([page.getState().discord.shown, page.getState().isLoggedIn], [false, false]);
});

test("the sign-in screen's polls and delayed steps run on the page's timers: the status poll pauses while signed in, and the page's end stops them all", async (t) => {
  fakeTimers(t);
  const page = await loadPage({
    ...gate,
    get_api_config: () => ({ http_base_url: "http://127.0.0.1:1/api" }),
    register: () => ({ success: true }),
    check_for_reconnect: () => ({ success: false }),
  });
  const checks = () => page.called().filter((c) => c === "get_api_config").length;
  page.startStatusPoll();
  await until("the first check", () => page.getState().server.text === "Server Online");
  const cases = [
    ["every 30 s while nobody is signed in", 30_000, 1],
    ["not before its time", 29_000, 0],
  ];
  for (const [what, ms, more] of cases) {
    const before = checks();
    mock.timers.tick(ms);
    await settle();
    assert.equal(checks(), before + more, what);
  }
  mock.timers.tick(1_000);
  page.signIn("me", { success: true, username: "Me" });
  const signedIn = checks();
  mock.timers.tick(90_000);
  await settle();
  assert.equal(checks(), signedIn, "no status poll while signed in");
  await page.logout();
  await until("the check at the logout", () => checks() === signedIn + 1);
  mock.timers.tick(30_000);
  await settle();
  assert.equal(checks(), signedIn + 2, "the poll runs again after the logout");

  // The registration's return to the sign-in form is a page timer too.
  page.dispatch({ type: "auth/showForm", form: "register" });
  page.dispatch({ type: "register/submit", username: "new", password: "pw" });
  await until("the success text", () => page.getState().auth.registerSuccess !== null);
  assert.equal(page.owner.has("register-return"), true);
  mock.timers.tick(2_000);
  assert.equal(page.getState().auth.form, "login");

  page.dispatch({ type: "register/submit", username: "new2", password: "pw" });
  await until("the second success", () => page.owner.has("register-return"));
  page.owner.end();
  assert.equal(page.owner.running, 0, "the page's end stops every timer of the sign-in screen");
  const ended = checks();
  page.dispatch({ type: "auth/showForm", form: "register" });
  mock.timers.tick(120_000);
  await settle();
  assert.deepEqual([checks(), page.getState().auth.form], [ended, "register"]);
});

test("the typed sign-in is kept by the page while the link screen shows; going back during the automatic sign-in's delay cancels it", async (t) => {
  fakeTimers(t);
  let linked = false;
  const page = await loadPage({
    ...gate,
    login: () => (linked ? { success: true, username: "ann" } : { success: false, error_code: "DISCORD_NOT_LINKED" }),
    start_discord_link: () => ({ success: true, verification_code: "ABC123" }),
    get_discord_status: () => ({ is_linked: linked, is_verified: linked }),
  });
  page.dispatch({ type: "signIn/submit", username: "ann", password: "secret" });
  await until("the link screen", () => page.getState().discord.shown);
  assert.deepEqual(page.owner.pendingSignIn(), { username: "ann", password: "secret" });
  page.dispatch({ type: "discord/generate" });
  await until("the code", () => page.getState().discord.polling);
  linked = true;
  mock.timers.tick(3_000);
  await until("the automatic sign-in waits", () => page.owner.has("discord-auto-sign-in"));
  page.dispatch({ type: "discord/back" });
  assert.deepEqual([page.owner.pendingSignIn(), page.owner.has("discord-auto-sign-in"), page.owner.has("discord-link")], [null, false, false]);
  mock.timers.tick(5_000);
  await settle();
  assert.deepEqual([page.called().filter((c) => c === "login").length, page.getState().isLoggedIn], [1, false]);
});
