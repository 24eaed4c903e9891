// The page behind every dialog and window, as a player without a GPU sees it: the launcher paints
// without compositing there (as here), so the look is taken from the window as X shows it, and
// the page behind an open dialog must be blurred, not merely darkened. The measure is the
// sharpness of the page around the dialog with the dialog open over the same page without it: a
// veil alone leaves it at 1, the blur drawn behind the windows brings it to about 0.3.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { edgeStrength, firstTest, readPixels, waitFor } from "./harness.mjs";
import { startSession } from "./session.mjs";
import { backendControls, installGame, signedInReply } from "./fixtures.mjs";
import { calls, picture, recordCalls } from "./ui-actions.mjs";
import { publishNothing } from "./launcher-update.mjs";

const ME = "tester";
const ESCAPE = "\uE00C";
// The game: runs for a while, or ends at once while "game-exits-at-once" is in the player's home.
const GAME = `#!/bin/sh
[ -e "$HOME/game-exits-at-once" ] && exit 3
exec sleep 30
`;
const EXE = "Vaded-Iredad/Binaries/Win64/Realm.exe";
// Room kept round a dialog's box for its shadow, in pixels.
const SHADOW = 80;
// The most the page behind may keep of its sharpness.
const MOST = 0.5;

let s;

const isOpen = (id) => s.q("return !!document.getElementById(arguments[0])?.open;", id);
const push = (message) => s.control("send", { user: ME, message });

// The box of what lies over the page, in the picture's pixels (the page's own, shifted by what
// of the X window is not the page).
async function boxOf(css, shot) {
  const r = await s.q(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, innerWidth, innerHeight, scale: devicePixelRatio };`, css);
  const dx = shot.width - r.innerWidth * r.scale;
  const dy = shot.height - r.innerHeight * r.scale;
  return { x: dx + (r.x - SHADOW) * r.scale, y: dy + (r.y - SHADOW) * r.scale, width: (r.width + 2 * SHADOW) * r.scale, height: (r.height + 2 * SHADOW) * r.scale };
}

async function signIn({ agreed = true, reply = signedInReply({ username: ME }) } = {}) {
  await s.q("if (arguments[0]) localStorage.setItem('disclaimer_agreed_v1', 'true'); else localStorage.removeItem('disclaimer_agreed_v1');", agreed);
  await s.route("POST", "/auth/login", reply);
  await s.q(`document.getElementById("login-username").value = arguments[0]; document.getElementById("login-password").value = "pw";`, ME);
  const presence = (await calls(s.app, "update_discord_presence_in_lobby")).length;
  await s.click("#login-submit");
  await waitFor("the main screen", () => s.q("return !document.getElementById('app-container').classList.contains('hidden');"));
  // The post-login sequence has ended (its last step is the presence update).
  await waitFor("the post-login sequence", async () => (await calls(s.app, "update_discord_presence_in_lobby")).length > presence, { timeout: 30000 });
  await waitFor("the socket", async () => (await s.control("sockets")).some((k) => k.user === ME && k.open));
}

async function signOut() {
  await s.click("#logout-button");
  await waitFor("the sign-in screen", () => s.q("return !document.getElementById('auth-container').classList.contains('hidden');"));
}

const reconnectTo = (port) =>
  s.control("active-match", { user: ME, match: { instance_id: `m-${port}`, status: "Round 1", server_ip: "127.0.0.1", server_port: port, queue_id: 1 } });

async function reconnect(port) {
  await reconnectTo(port);
  await s.click('.reconnect-row button[data-action="reconnect"]');
}

// Each kind: how it opens (resolving once it shows what is to be seen), what is over the page,
// whether it is still that kind (a launch in progress ends by itself), and how it closes (none:
// the page without it is taken before it opens).
const KINDS = [
  {
    name: "notice",
    box: "#disclaimer-dialog",
    open: async () => {
      await signIn({ agreed: false });
      await waitFor("the notice", () => isOpen("disclaimer-dialog"));
    },
    close: () => s.keys(ESCAPE),
    closed: async () => !(await isOpen("disclaimer-dialog")),
  },
  {
    name: "game files",
    box: "#game-files-dialog",
    open: async () => {
      await s.click("#manage-files-button");
      await waitFor("the files dialog", () => isOpen("game-files-dialog"));
      await waitFor("the check's answer", async () => !(await s.q("return document.getElementById('verify-files-button').disabled;")));
    },
    close: () => s.click("#close-game-files-button"),
    closed: async () => !(await isOpen("game-files-dialog")),
  },
  {
    name: "post-launch check",
    box: "#pre-launch-verify-dialog",
    open: async () => {
      // The game is not installed yet: the check fails and the dialog stays.
      await push({ type: "TriggerVerificationCheck", payload: { instance_id: "inst-1" } });
      await waitFor("the failed check", async () => (await s.text("#pre-launch-verification-status-text")) === "Verification FAILED. Please repair files after the match.");
      await waitFor("Close", () => s.q("return document.getElementById('pre-launch-close-button').getClientRects().length > 0;"));
    },
    close: () => s.click("#pre-launch-close-button"),
    closed: async () => !(await isOpen("pre-launch-verify-dialog")),
  },
  {
    name: "party invite",
    box: "#party-invite-dialog",
    open: async () => {
      await push({ type: "PartyStateUpdate", payload: { party: null, invites: [{ inviter_username: "bob", party_id: "p-1" }] } });
      await waitFor("the invite", () => isOpen("party-invite-dialog"));
    },
    close: () => s.click("#party-invite-decline"),
    closed: async () => !(await isOpen("party-invite-dialog")),
  },
  {
    name: "launcher update",
    box: "#update-dialog",
    setUp: async () => {
      assert.match((await installGame(s.app)).last, /Installation complete!/);
      await signOut();
      await signIn();
      await waitFor("Join Queue", () => s.exists('.queue-row[data-queue-id="1"] button[data-action="start"]:not([disabled])'));
    },
    open: async () => {
      // The package is not there: the dialog ends with its error and stays.
      await fetch(`${s.updates.url}/__control/update`, {
        method: "POST",
        body: JSON.stringify({ manifest: { version: "9.9.9", platforms: { "linux-x86_64": { url: `${s.updates.url}/launcher/next.tar.gz`, signature: "c2ln" } } } }),
      });
      await s.click('.queue-row[data-queue-id="1"] button[data-action="start"]');
      await waitFor("the update's error", async () => (await s.text("#update-status-text"))?.startsWith("Update Error: "), { timeout: 30000 });
    },
    close: async () => {
      await publishNothing(s.updates.url);
      await s.keys(ESCAPE);
    },
    closed: async () => !(await isOpen("update-dialog")),
  },
  {
    name: "pre-launch",
    box: "#pre-launch-verify-dialog",
    open: async () => {
      await reconnect(7001);
      await waitFor("Preparing Launch", async () => (await isOpen("pre-launch-verify-dialog")) && (await s.text("#pre-launch-title")) === "Preparing Launch");
    },
    still: async () => (await isOpen("pre-launch-verify-dialog")) && (await s.text("#pre-launch-title")) === "Preparing Launch",
    // The game runs on: the launch ends well and the dialog closes by itself.
    close: () => s.control("active-match", { user: ME, match: null }),
    closed: async () => !(await isOpen("pre-launch-verify-dialog")) && !(await s.exists(".reconnect-row")),
  },
  {
    name: "Launch Aborted",
    box: "#pre-launch-verify-dialog",
    open: async () => {
      writeFileSync(path.join(s.home, "game-exits-at-once"), "");
      await reconnect(7002);
      await waitFor("Launch Aborted", async () => (await s.text("#pre-launch-title")) === "Launch Aborted", { timeout: 20000 });
    },
    close: async () => {
      await s.click("#pre-launch-close-button");
      await s.control("active-match", { user: ME, match: null });
    },
    closed: async () => !(await isOpen("pre-launch-verify-dialog")) && !(await s.exists(".reconnect-row")),
  },
  {
    name: "loadout window",
    box: "#loadout-modal-backdrop .modal-window",
    open: async () => {
      await s.click("#open-loadout-modal");
      await waitFor("the loadout window", () => s.exists("#loadout-modal-backdrop"));
    },
    close: () => s.click("#loadout-modal-backdrop .modal-close"),
    closed: async () => !(await s.exists("#loadout-modal-backdrop")),
  },
  {
    name: "settings window",
    box: "#settings-modal-backdrop .modal-window",
    open: async () => {
      await s.click("#open-settings-modal");
      await waitFor("the settings window", () => s.exists("#settings-modal-backdrop"));
    },
    close: () => s.click("#settings-modal-backdrop .modal-close"),
    closed: async () => !(await s.exists("#settings-modal-backdrop")),
  },
  {
    // Last: nothing closes it.
    name: "mandatory update",
    box: "#mandatory-update-dialog",
    setUp: () => signOut(),
    open: async () => {
      await s.route("POST", "/auth/login", { success: false, error_code: "VERSION_TOO_OLD", current_version: "0.9.77", minimum_version: "0.9.90", message: "Please update." });
      await s.q(`document.getElementById("login-username").value = arguments[0]; document.getElementById("login-password").value = "pw";`, ME);
      await s.click("#login-submit");
      await waitFor("the mandatory dialog", () => isOpen("mandatory-update-dialog"));
    },
  },
];

beforeEach(firstTest(async () => {
  s = await startSession("backdrop", {
    updates: { files: { [EXE]: GAME } },
    env: ({ updates }) => ({ PELLWICK_UPDATE_URL: updates.url, PELLWICK_LAUNCHER_UPDATE_HOST: updates.url }),
    before: async (_env, { backend }) => {
      await backendControls(backend).route("GET", "/queues", [{ id: 1, name: "Squad Battle", is_dev_only: false }]);
      await backendControls(backend).route("GET", "/online-count", { online_players: 12 });
    },
  });
  await recordCalls(s.app);
  await publishNothing(s.updates.url);
}));

after(async () => {
  await s?.stop();
});

test("the page behind every dialog and window is blurred, not only darkened, as painted without a GPU", async () => {
  const measured = {};
  for (const kind of KINDS) {
    await kind.setUp?.();
    const slug = kind.name.toLowerCase().replace(/\W+/g, "-");
    let without;
    if (!kind.close) without = readPixels(await picture(s.app, `backdrop-${slug}-without`));
    await kind.open();
    const file = await picture(s.app, `backdrop-${slug}`);
    if (kind.still) assert.ok(await kind.still(), `${kind.name}: still showing once its picture was taken`);
    const shot = readPixels(file);
    const box = await boxOf(kind.box, shot);
    if (kind.close) {
      await kind.close();
      await waitFor(`the ${kind.name} closed`, kind.closed, { timeout: 20000 });
      without = readPixels(await picture(s.app, `backdrop-${slug}-without`));
    }
    measured[kind.name] = Number((edgeStrength(shot, box) / edgeStrength(without, box)).toFixed(3));
  }
  console.log("sharpness of the page behind, over the page alone:", JSON.stringify(measured));
  const sharp = Object.entries(measured).filter(([, r]) => !(r <= MOST));
  assert.deepEqual(sharp, [], `drawn sharp behind: ${JSON.stringify(measured)}`);
});
