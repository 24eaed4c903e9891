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
