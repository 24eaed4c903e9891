// The loadout window's pictures in Node, with the native side played by the test: the class
// pictures are read once, when the catalogue comes in after the sign-in, not at the window's
// first open.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fakeTimers, loadPage, settle, until } from "./fake-page.mjs";

const catalogue = {
  classes: [
    { id: 2285, name: "Warrior", skins: [{ id: 14173, name: "Default" }] },
    { id: 2493, name: "Mage", skins: [{ id: 23297, name: "Default" }] },
  ],
  chickens: [{ id: 23274, name: "Hen" }],
  mounts: [{ id: 12616, name: "Horse" }],
  contrails: [{ id: 23383, name: "Smoke" }],
  map_markers: [{ id: 24069, name: "Pin" }],
};

test("the class pictures are read once the catalogue is in, so the window's first drawing has them", async (t) => {
  fakeTimers(t);
  const fetched = [];
  const pageFetch = globalThis.fetch;
  globalThis.fetch = async (url) => {
    fetched.push(String(url));
    return { ok: true, status: 200, arrayBuffer: async () => new Uint8Array([137, 80, 78, 71]).buffer };
  };
  t.after(() => (globalThis.fetch = pageFetch));
  const page = await loadPage({ get_customization_data: () => catalogue, get_queues: () => [], get_servers: () => [], get_unread_dms: () => [] });
  localStorage.setItem("disclaimer_agreed_v1", "true");
  assert.equal(page.getState().classPicturesReady, false);
  page.signIn("me", { success: true, username: "Me", initial_friends_list: [], active_matches: [] });
  await until("the class pictures", () => page.getState().classPicturesReady);
  assert.equal(page.getState().window, null, "no window was opened");
  assert.deepEqual(fetched, ["/assets/classes/warrior.png", "/assets/classes/mage.png"]);
  assert.deepEqual(Object.keys(page.getState().classPictures), ["Warrior", "Mage"]);
  // The window opens on the skins with the pictures already in; they are not read again.
  page.dispatch({ type: "window/open", window: "loadout" });
  await settle();
  assert.equal(page.getState().classPicturesReady, true);
  assert.equal(fetched.length, 2);
});
