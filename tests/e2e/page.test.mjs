// The launcher's page in the real window against the fake backend: start-up with the logos and
// the server status, sign-in (failure, timeout, success, an unreachable backend), registration,
// the disclaimer, logout (also with a backend that never answers) and the connection-lost path,
// and when the page's animations run (hidden, minimised, idle, reduced motion).
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { waitFor, readLines, firstTest } from "./harness.mjs";
import { calls, recordCalls } from "./ui-actions.mjs";
import { startSession } from "./session.mjs";
import { signedInReply } from "./fixtures.mjs";

let s, home, env, app;

const control = (what, body) => s.control(what, body);
const route = (...a) => s.route(...a);
const requests = (p) => s.requests(p);

const visible = (id) => app.run("const el = document.getElementById(arguments[0]); return !!el && getComputedStyle(el).display !== 'none';", id);
const text = (id) => app.run("return document.getElementById(arguments[0]).textContent;", id);
const storage = (key) => app.run("return localStorage.getItem(arguments[0]);", key);
const dialogOpen = () => app.run("return document.getElementById('disclaimer-dialog').open;");
const value = (id) => app.run("return document.getElementById(arguments[0]).value;", id);
const focused = () => app.run("return document.activeElement?.id ?? null;");

// What a player does: a click on an element, keys on the focused one, the pointer moved.
const click = (selector) => s.click(selector);
const typeKeys = (keys) => s.keys(...keys);
const movePointer = (x, y) => s.pointerTo(x, y);

// The page's endless animations (the ten streaks and the status dot) and whether they run.
const animations = () =>
  app.run(`return document.getAnimations().filter((a) => a.animationName === "streak-rise" || a.animationName === "pulse-dot")
    .map((a) => [a.animationName, a.playState]);`);
const allIn = async (playState) => {
  const list = await animations();
  return list.length === 11 && list.every(([, s]) => s === playState);
};

async function fillAndSubmit(form, username, password) {
  await app.run(
    `const [form, u, p] = arguments;
     document.getElementById(form + "-username").value = u;
     document.getElementById(form + "-password").value = p;
     document.getElementById(form + "-submit").click();`,
    form,
    username,
    password,
  );
}

const picture = (name) => s.picture(name);

const SIGNED_IN = signedInReply();

async function signInOk() {
  await route("POST", "/auth/login", SIGNED_IN);
  await fillAndSubmit("login", "tester", "pw secret");
  await waitFor("the main screen", () => visible("app-container"));
}

beforeEach(firstTest(async () => {
  s = await startSession("page");
  ({ app, home, env } = s);
}));

after(async () => {
  await s?.stop();
});

test("start-up shows both logos, the sign-in form and Server Online", async () => {
  assert.equal(await app.run("return document.title;"), "Project Varrel Launcher");
  await waitFor("Server Online", async () => (await text("server-status-text")) === "Server Online");
  assert.equal(await app.run("return document.getElementById('server-status-indicator').className.includes('status-online');"), true);
  const logos = await waitFor("both logos", () =>
    app.run(`const imgs = ["header-logo-auth", "header-logo-main"].map((id) => document.getElementById(id));
      return imgs.every((i) => i.complete && i.naturalWidth > 0) && imgs.map((i) => [i.alt, i.src.slice(0, 22)]);`),
  );
  assert.deepEqual(logos, [["Project Varrel", "data:image/png;base64,"], ["Project Varrel", "data:image/png;base64,"]]);
  // Signed out: the auth logo and the form; the header shows only the indicator.
  const shown = {};
  for (const id of ["auth-container", "login-form", "register-form", "app-container", "header-logo-main", "logout-button", "server-status-indicator", "discord-link-container"])
    shown[id] = await visible(id);
  assert.deepEqual(shown, {
    "auth-container": true,
    "login-form": true,
    "register-form": false,
    "app-container": false,
    "header-logo-main": false,
    "logout-button": false,
    "server-status-indicator": true,
    "discord-link-container": false,
  });
  assert.equal(await app.run("return document.getElementById('background-animation').querySelectorAll('.streak').length;"), 10);
  await picture("sign-in");
});

test("the user name has the focus whenever the sign-in form shows", async () => {
  assert.equal(await focused(), "login-username");
  await typeKeys("ann");
  assert.equal(await value("login-username"), "ann");
  await click("#show-register-button");
  assert.equal(await focused(), "register-username");
  await click("#show-login-button");
  assert.equal(await focused(), "login-username");
  await app.run("document.getElementById('login-username').value = '';");
});

test("a backend that cannot be reached gets the friendly text, not the client's", async () => {
  await route("POST", "/auth/login", null, { hangup: true });
  await fillAndSubmit("login", "tester", "pw");
  await waitFor("the error line", async () => (await text("login-error")) !== "");
  assert.equal(await text("login-error"), "Unable to connect to login server. Please try again later.");
  await route("POST", "/auth/register", null, { hangup: true });
  await click("#show-register-button");
  await fillAndSubmit("register", "newbie", "pw");
  await waitFor("the error line", async () => (await text("register-error")) !== "");
  assert.equal(await text("register-error"), "Unable to connect to registration server. Please try again later.");
  await click("#show-login-button");
  await route("POST", "/auth/login", SIGNED_IN);
  await route("POST", "/auth/register", { success: true, message: "Registered" });
});

test("a refusal whose message is not a text shows the fallback; a long one wraps inside the card", async () => {
  for (const message of [{ detail: "bad" }, ["bad"], 42, null]) {
    await route("POST", "/auth/login", { success: false, error_code: "BAD_CREDENTIALS", message });
    await app.run("document.getElementById('login-error').textContent = '';");
    await fillAndSubmit("login", "tester", "pw");
    await waitFor("the error line", async () => (await text("login-error")) !== "");
    assert.equal(await text("login-error"), "Login failed.", JSON.stringify(message));
  }
  const long = "E".repeat(60) + "/".repeat(5) + "x".repeat(300);
  await route("POST", "/auth/login", { success: false, error_code: "BAD_CREDENTIALS", message: long });
  await fillAndSubmit("login", "tester", "pw");
  await waitFor("the long message", async () => (await text("login-error")) === long);
  const box = await app.run(`const line = document.getElementById("login-error");
    const card = line.closest(".panel").getBoundingClientRect();
    const r = line.getBoundingClientRect();
    return { inside: r.left >= card.left && r.right <= card.right, lines: Math.round(r.height / parseFloat(getComputedStyle(line).lineHeight)),
             overflow: line.scrollWidth - line.clientWidth };`);
  assert.equal(box.inside, true);
  assert.equal(box.overflow, 0);
  assert.ok(box.lines > 1, `${box.lines} line(s)`);
  await picture("sign-in-long-error");
  await route("POST", "/auth/login", SIGNED_IN);
});

test("a refused sign-in shows the backend's message as text and keeps the form filled", async () => {
  const message = "Invalid username or password. <b>not markup</b>";
  await route("POST", "/auth/login", { success: false, error_code: "BAD_CREDENTIALS", message });
  await fillAndSubmit("login", " someone ", "wrong");
  await waitFor("the error line", async () => (await text("login-error")) === message);
  assert.equal(await visible("login-error"), true);
  assert.equal(await app.run("return document.querySelector('#login-error b');"), null);
  // The typed name goes out as typed, with the launcher's version added by the native side.
  const sent = (await requests("/auth/login")).at(-1).body;
  assert.deepEqual([sent.username, sent.password, sent.client_version], [" someone ", "wrong", "0.9.77"]);
  assert.equal(await app.run("const b = document.getElementById('login-submit'); return [b.disabled, b.textContent.trim()];").then((v) => v.join("|")), "false|Sign In");
  assert.equal(await app.run("return document.getElementById('login-username').value;"), " someone ");
  assert.equal(await visible("app-container"), false);
});

test("a sign-in that takes over 5 s times out, and its late reply changes nothing", async () => {
  await route("POST", "/auth/login", SIGNED_IN, { delay: 6500 });
  await recordCalls(app);
  const logins = (await requests("/auth/login")).length;
  const started = Date.now();
  await fillAndSubmit("login", "tester", "pw");
  await waitFor("the busy button", async () => (await text("login-submit")).trim() === "Signing In...", { timeout: 3000 });
  assert.equal(await app.run("return document.getElementById('login-submit').disabled;"), true);
  await waitFor("the timeout text", async () => (await text("login-error")) === "Login timed out. Please check your connection and try again.", { timeout: 12000 });
  assert.ok(Date.now() - started >= 4500, "timed out too early");
  assert.equal((await text("login-submit")).trim(), "Sign In");
  // The reply arrives a moment later and is dropped: once its answer is back in the page (and
  // the frame after it is drawn), it has signed nobody in.
  await waitFor("the late reply", async () => (await requests("/auth/login")).length > logins);
  await waitFor("the late answer in the page", async () => (await calls(app, "login")).at(-1)?.answered);
  assert.equal(await visible("app-container"), false);
  assert.equal(await storage("varrel-launcher-username"), null);
  await route("POST", "/auth/login", SIGNED_IN);
});

test("registration: a refusal shows its message, success returns to the sign-in form", async () => {
  await app.run("document.getElementById('show-register-button').click();");
  assert.equal(await visible("register-form"), true);
  assert.equal(await visible("login-form"), false);
  await route("POST", "/auth/register", { success: false, message: "Username already taken." });
  await fillAndSubmit("register", "newbie", "pw1");
  await waitFor("the refusal", async () => (await text("register-error")) === "Username already taken.");
  await route("POST", "/auth/register", { success: true, message: "Registered" });
  await fillAndSubmit("register", "newbie", "pw2");
  await waitFor("the success line", async () => (await text("register-success")) === "Success! You can now log in.");
  assert.equal(await visible("register-error"), false);
  assert.equal(await visible("register-form"), true);
  await waitFor("the sign-in form", () => visible("login-form"), { timeout: 5000 });
  assert.equal(await visible("register-form"), false);
  const body = (await requests("/auth/register")).at(-1).body;
  assert.deepEqual(body, { username: "newbie", password: "pw2" });
  assert.equal(await app.run("return document.getElementById('register-username').value;"), "newbie");
});

test("a successful sign-in reaches the main screen with the disclaimer, agreed once", async () => {
  await signInOk();
  assert.equal(await dialogOpen(), true);
  assert.equal(await storage("varrel-launcher-username"), "tester");
  assert.equal(await app.run("return document.getElementById('background-animation').classList.contains('animation-paused');"), true);
  const shown = {};
  for (const id of ["auth-container", "app-container", "header-logo-main", "header-divider", "logout-button", "server-status-indicator", "loadout-panel", "play-hub", "social-panel"])
    shown[id] = await visible(id);
  assert.deepEqual(shown, {
    "auth-container": false,
    "app-container": true,
    "header-logo-main": true,
    "header-divider": true,
    "logout-button": true,
    "server-status-indicator": false,
    "loadout-panel": true,
    "play-hub": true,
    "social-panel": true,
  });
  // The post-login sequence: the socket under the reply's name, the lists, the presence.
  await waitFor("the socket", async () => (await control("sockets")).some((s) => s.user === "tester" && s.open));
  await waitFor("the presence update", async () => (await requests("/online-count")).length > 0);
  await picture("main-disclaimer");
  // Escape closes it without storing anything, so the next sign-in shows it again.
  const el = await app.cmd("POST", "/element", { using: "css selector", value: "#disclaimer-agree-button" });
  await app.cmd("POST", `/element/${Object.values(el)[0]}/value`, { text: "\uE00C" });
  await waitFor("the disclaimer closed", async () => !(await dialogOpen()));
  assert.equal(await storage("disclaimer_agreed_v1"), null);
  await app.run("document.getElementById('logout-button').click();");
  await waitFor("the sign-in screen", () => visible("auth-container"));
  await signInOk();
  await waitFor("the disclaimer again", () => dialogOpen());
  assert.equal(await storage("disclaimer_agreed_v1"), null);
  await app.run("document.getElementById('disclaimer-agree-button').click();");
  assert.equal(await dialogOpen(), false);
  assert.equal(await storage("disclaimer_agreed_v1"), "true");
  await picture("main");
});

test("logout brings the sign-in screen back and the disclaimer never shows again", async () => {
  // Signed in with the disclaimer agreed to, as the sign-in test before leaves it.
  if (!(await visible("app-container"))) {
    await app.run("localStorage.setItem('disclaimer_agreed_v1', 'true');");
    await signInOk();
  }
  await app.run("document.getElementById('logout-button').click();");
  await waitFor("the sign-in screen", () => visible("auth-container"));
  assert.equal(await visible("app-container"), false);
  assert.equal(await visible("server-status-indicator"), true);
  assert.equal(await storage("varrel-launcher-username"), null);
  assert.equal(await app.run("return document.getElementById('background-animation').classList.contains('animation-paused');"), false);
  await waitFor("the socket closed", async () => !(await control("sockets")).some((s) => s.user === "tester" && s.open));
  await waitFor("the status poll", async () => (await text("server-status-text")) === "Server Online");
  // The forms come back as they were left, without the password, ready for the name.
  assert.equal(await app.run("return document.getElementById('login-username').value;"), "tester");
  assert.equal(await value("login-password"), "");
  assert.equal(await focused(), "login-username");
  await recordCalls(app);
  const presence = (await calls(app, "update_discord_presence_in_lobby")).length;
  await signInOk();
  // The disclaimer, agreed before, does not open again: neither at the sign-in nor at the end of
  // the post-login sequence, whose last step is the presence update.
  await waitFor("the post-login sequence's end", async () => (await calls(app, "update_discord_presence_in_lobby")).length > presence);
  assert.equal(await dialogOpen(), false);
  await app.run("document.getElementById('logout-button').click();");
  await waitFor("the sign-in screen", () => visible("auth-container"));
});

test("a lost connection shows its dialog and signs out without leaving the party", async () => {
  await route("POST", "/auth/login", { ...SIGNED_IN, initial_party_state: { party: { leader: "tester", members: ["tester"] }, invites: [] } });
  await fillAndSubmit("login", "tester", "pw");
  await waitFor("the main screen", () => visible("app-container"));
  await waitFor("the socket", async () => (await control("sockets")).some((s) => s.user === "tester" && s.open));
  await control("close", { user: "tester" });
  await waitFor("the sign-in screen", () => visible("auth-container"));
  const dialogs = await waitFor("the dialog", () => {
    const d = readLines(env.PELLWICK_DIALOG_LOG).filter((l) => l.title === "Disconnected");
    return d.length ? d : null;
  });
  assert.deepEqual(dialogs.map((d) => [d.op, d.kind, d.message]), [["message", "error", "Connection lost."]]);
  assert.equal(await storage("varrel-launcher-username"), null);
  assert.equal((await requests("/party/tester/leave")).length, 0);
  assert.equal(await value("login-password"), "");
  // A clean close reads "Disconnected.".
  await fillAndSubmit("login", "tester", "pw");
  await waitFor("the main screen", () => visible("app-container"));
  await waitFor("the socket", async () => (await control("sockets")).some((s) => s.user === "tester" && s.open));
  await control("close", { user: "tester", code: 1000 });
  await waitFor("the sign-in screen", () => visible("auth-container"));
  await waitFor("the second dialog", () => readLines(env.PELLWICK_DIALOG_LOG).filter((l) => l.title === "Disconnected").length === 2);
  assert.equal(readLines(env.PELLWICK_DIALOG_LOG).filter((l) => l.title === "Disconnected")[1].message, "Disconnected.");
  assert.equal((await requests("/party/tester/leave")).length, 0);
});

test("logout with a backend that never answers leave_party ends after 5 s, once", async () => {
  // The disclaimer agreed to before, as the tests before leave it: no dialog over the logout button.
  await app.run("localStorage.setItem('disclaimer_agreed_v1', 'true');");
  await route("POST", "/auth/login", { ...SIGNED_IN, initial_party_state: { party: { leader: "tester", members: ["tester", "friend"] }, invites: [] } });
  await route("POST", "/party/tester/leave", null, { hold: true });
  await fillAndSubmit("login", "tester", "pw secret");
  await waitFor("the main screen", () => visible("app-container"));
  const before = (await requests("/party/tester/leave")).length;
  const started = Date.now();
  await click("#logout-button");
  assert.equal(await app.run("return document.getElementById('logout-button').disabled;"), true);
  // A second click while it runs sends nothing more.
  await click("#logout-button").catch(() => {});
  await waitFor("the sign-in screen", () => visible("auth-container"), { timeout: 10000 });
  const took = Date.now() - started;
  assert.ok(took >= 4500 && took < 9000, `logout took ${took} ms`);
  assert.equal((await requests("/party/tester/leave")).length - before, 1);
  assert.equal(await storage("varrel-launcher-username"), null);
  assert.equal(await value("login-password"), "");
  assert.equal(await app.run("return document.getElementById('logout-button').disabled;"), false);
  await route("POST", "/auth/login", SIGNED_IN);
  await route("POST", "/party/tester/leave", {});
});

test("nothing moves while the window is minimised; the streaks rest when idle and wake on input", async () => {
  await movePointer(300, 200);
  await waitFor("the animations running", () => allIn("running"));
  await app.cmd("POST", "/window/minimize", {});
  await waitFor("the page hidden", () => app.run("return document.visibilityState === 'hidden';"));
  await waitFor("every animation paused", () => allIn("paused"));
  await app.cmd("POST", "/window/rect", { x: 0, y: 0 });
  await waitFor("the page shown", () => app.run("return document.visibilityState === 'visible';"));
  await waitFor("the animations running again", () => allIn("running"));
  // Left alone, the backdrop and the dot come to rest where they are, after about 20 s.
  const shown = Date.now();
  await waitFor("the rest", () => allIn("paused"), { timeout: 30000, interval: 500 });
  assert.ok(Date.now() - shown >= 15000, `rested after ${Date.now() - shown} ms`);
  const still = await app.run("return document.getAnimations().map((a) => a.currentTime);");
  // Nothing moves meanwhile: ten frames drawn, in which a running animation would have moved.
  await app.run("await new Promise((done) => { let n = 0; const next = () => (++n >= 10 ? done() : requestAnimationFrame(next)); requestAnimationFrame(next); });");
  assert.deepEqual(await app.run("return document.getAnimations().map((a) => a.currentTime);"), still);
  await picture("sign-in-at-rest");
  await movePointer(320, 220);
  await waitFor("the animations running after input", () => allIn("running"), { timeout: 3000 });
});

test("with reduced motion the streaks stand still in view and the dot does not pulse", async () => {
  mkdirSync(path.join(home, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(path.join(home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  app = await s.restart();
  assert.equal(await app.run("return matchMedia('(prefers-reduced-motion: reduce)').matches;"), true);
  await movePointer(300, 200);
  const streaks = await app.run(`return [...document.querySelectorAll("#background-animation .streak")].map((s) => {
    const r = s.getBoundingClientRect();
    return { inView: r.top >= 0 && r.bottom <= innerHeight, opacity: Number(getComputedStyle(s).opacity) };
  });`);
  assert.deepEqual(streaks, Array.from({ length: 10 }, () => ({ inView: true, opacity: 1 })));
  const list = await animations();
  assert.deepEqual(list.map(([n]) => n), Array(10).fill("streak-rise"));
  assert.ok(list.every(([, s]) => s === "paused"));
  await picture("sign-in-reduced-motion");
});
