// Replies and messages the end-to-end tests share.

/** A successful sign-in reply for `username`, with no party, friends or matches; `overrides` replace its members. */
export function signedInReply(overrides = {}) {
  return {
    success: true,
    username: "tester",
    is_dev: false,
    initial_party_state: { party: null, invites: [] },
    initial_friends_list: [],
    active_matches: [],
    ...overrides,
  };
}

/** The fake backend's control endpoints: `control`, a canned reply per route, the recorded requests. */
export function backendControls(backend) {
  const control = (what, body) =>
    fetch(backend.url.replace("/api", `/__control/${what}`), body ? { method: "POST", body: JSON.stringify(body) } : undefined).then((r) => r.json());
  return {
    control,
    /** A canned reply for one backend route (path below "/api"). */
    route: (method, p, body, extra = {}) => control("route", { method, path: `/api${p}`, status: 200, body, ...extra }),
    /** The recorded requests to one path below "/api". */
    requests: async (p) => (await control("requests")).filter((r) => r.path === `/api${p}`),
  };
}

/**
 * Installs the newest published game through the launcher's own download in `app`'s page and
 * selects it; resolves with {installPath, version, last}, `last` the download's last status text.
 */
export function installGame(app) {
  return app.run(`const p = window.__pellwick;
    const installPath = await p.invoke("get_install_path");
    const info = await p.invoke("check_for_game_updates");
    let stop;
    const finished = new Promise((resolve) => {
      p.listen("download-progress", (e) => { if (/complete!|Error|incomplete/.test(e.payload.status_text)) resolve(e.payload.status_text); })
        .then((s) => (stop = s));
    });
    await p.invoke("start_download", { version: info.latestVersion, installPath, baseUrl: info.baseUrl });
    const last = await finished;
    stop();
    await p.invoke("save_selected_version", { version: info.latestVersion });
    return { installPath, version: info.latestVersion, last };`);
}
