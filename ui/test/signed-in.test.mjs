// The post-login sequence in Node, with the native side played by the test.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, until } from "./fake-page.mjs";

const signInReply = { success: true, username: "Me", initial_friends_list: [], active_matches: [] };

/** The replies of a signed-in page whose backend answers everything plainly. */
function plainReplies(extra = {}) {
  return {
    get_online_count: () => ({ online_players: 3 }),
    get_customization_data: () => ({ classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] }),
    get_queues: () => [{ id: 1, name: "Solo" }],
    get_servers: () => [],
    get_unread_dms: () => [],
    get_chat_history: () => [],
    check_for_game_updates: () => ({ status: "upToDate", currentVersion: "1", latestVersion: "1", baseUrl: "http://127.0.0.1:1" }),
    get_install_path: () => "/games",
    check_for_reconnect: () => ({ success: false, active_match: null }),
    ...extra,
  };
}

test("the post-login sequence goes on to the chat history and the presence whatever the catalogue's shape", async () => {
  const catalogues = [
    ["an empty catalogue", {}],
    ["a wrong-typed catalogue", { classes: "nope", chickens: null }],
    ["lists of junk", { classes: [null, 3], chickens: ["x"], mounts: {}, contrails: 5, map_markers: [{ name: "no id" }] }],
  ];
  for (const [what, catalogue] of catalogues) {
    const page = await loadPage(plainReplies({ get_customization_data: () => catalogue }));
    localStorage.setItem("disclaimer_agreed_v1", "true");
    page.signIn("me", signInReply);
    await until(`${what}: the presence`, () => page.called().includes("update_discord_presence_in_lobby"));
    assert.ok(page.called().includes("get_chat_history"), `${what}: the chat history is loaded`);
    const s = page.getState();
    assert.deepEqual(s.customizationData, { classes: [], chickens: [], mounts: [], contrails: [], map_markers: [] }, what);
    assert.deepEqual(s.queueList.map((q) => q.id), [1], `${what}: the queue list came with it`);
    assert.equal(s.onlinePlayers, 3, what);
    await page.logout();
    await settle();
  }
});
