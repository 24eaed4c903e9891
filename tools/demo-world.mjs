// The playable side of the fake backend: what `node fake-backend.mjs` answers when it is not
// started with --blank. A signed-in player keeps the name typed, sees a few queues and friends,
// finds a match a few seconds after joining a queue (with the messages a real backend pushes, so
// the countdown, the launch and the post-launch check run), gets chat messages echoed to their
// channel, and has party invitations to online friends accepted.
//
// Routes canned by a test or a --script file still come first; this only answers what they leave.

export const DEMO_QUEUES = [
  { id: 1, name: "Solo Arena", is_dev_only: false },
  { id: 2, name: "Duo Skirmish", is_dev_only: false },
  { id: 3, name: "Squad Battle", is_dev_only: false },
  { id: 9, name: "Dev Test Range", is_dev_only: true },
];

// Every player starts with these friends; an added name accepts the request a moment later.
export const DEMO_FRIENDS = [
  { username: "Ada", status: "accepted", is_online: true },
  { username: "Brook", status: "accepted", is_online: true },
  { username: "Cato", status: "accepted", is_online: false },
];

// The match server every found match names.
export const DEMO_SERVER = { server_ip: "127.0.0.1", server_port: 7777 };

// Milliseconds, counted from the join: the queue's progress and the found match; then from the
// found match: the backend's request to check the game files (after the 5 s countdown and the
// launcher's 7 s look at the started game) and the end of the match.
export const DEMO_TIMING = {
  searching: 800,
  spawning: [2000, 3000],
  found: 4000,
  verification: 20000,
  matchEnds: 5 * 60 * 1000,
  friendAnswers: 1200,
};

const PLAYERS_ONLINE = 24;

const copy = (v) => JSON.parse(JSON.stringify(v));

// One demo world per backend. `send(user, message)` reaches the user's open sockets;
// `openUsers()` lists the users with an open socket; timers go into `timers` so that a reset or
// close of the backend stops them.
export function demoWorld({ send, openUsers, timers, timing = DEMO_TIMING }) {
  const players = new Map(); // user -> {friends, party, queue: {id, timers, match}}
  const history = new Map(); // channel -> [ChatMessage]
  let matches = 0;

  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };

  function player(user) {
    let p = players.get(user);
    if (!p) {
      p = { friends: copy(DEMO_FRIENDS), party: null, queue: null };
      players.set(user, p);
    }
    return p;
  }

  const friendOnline = (p, name) => p.friends.some((f) => f.username === name && f.status === "accepted" && f.is_online);
  const pushFriends = (user) => send(user, { type: "FriendListUpdate", payload: copy(player(user).friends) });
  const pushParty = (user) => send(user, { type: "PartyStateUpdate", payload: { party: copy(player(user).party), invites: [] } });

  function queueStatus(queueId, type, extra = {}, status = {}) {
    return {
      type: "QueueStatusUpdate",
      payload: {
        status: { type, payload: { queue_id: queueId, ...status } },
        players_in_queue: 0,
        match_found_at: null,
        is_in_match: false,
        can_join_match: false,
        can_spectate: false,
        ...extra,
      },
    };
  }

  function stopQueue(user) {
    const q = player(user).queue;
    if (!q) return;
    for (const t of q.timers) {
      clearTimeout(t);
      timers.delete(t);
    }
    player(user).queue = null;
  }

  function joinQueue(user, queueId) {
    stopQueue(user);
    const q = { id: queueId, timers: [], match: null };
    player(user).queue = q;
    const step = (ms, fn) => q.timers.push(later(ms, fn));
    step(timing.searching, () => send(user, queueStatus(queueId, "Searching", { players_in_queue: 4 })));
    timing.spawning.forEach((ms, i, all) =>
      step(ms, () =>
        send(user, queueStatus(queueId, "Spawning", { players_in_queue: 8 }, { status_message: "Preparing server...", percentage: Math.round(((i + 1) * 100) / (all.length + 1)) })),
      ),
    );
    step(timing.found, () => {
      q.match = { instance_id: `demo-match-${++matches}`, status: "In progress", ...DEMO_SERVER, queue_id: queueId };
      send(user, queueStatus(queueId, "Found", { players_in_queue: 8, match_found_at: new Date().toISOString(), is_in_match: true }, { ...DEMO_SERVER }));
      step(timing.verification, () => send(user, { type: "TriggerVerificationCheck", payload: { instance_id: q.match.instance_id } }));
      step(timing.matchEnds, () => {
        player(user).queue = null;
        send(user, { type: "ActiveMatchesUpdate", payload: [] });
        send(user, queueStatus(queueId, "Searching"));
      });
    });
  }

  // Who reads a channel: everybody for "global", the party's members, the two names of a "dm:".
  function readers(channel) {
    if (channel.startsWith("dm:")) return channel.slice(3).split(":");
    if (channel.startsWith("party:")) {
      for (const p of players.values()) if (p.party && `party:${p.party.id}` === channel) return p.party.members.map((m) => m.username);
      return [];
    }
    return openUsers();
  }

  function postChat(sender, channel, message) {
    const entry = { channel, sender_username: sender, sent_at: new Date().toISOString(), message };
    if (!history.has(channel)) history.set(channel, []);
    history.get(channel).push(entry);
    for (const user of new Set(readers(channel))) send(user, { type: "NewChatMessage", payload: entry });
    return entry;
  }

  const ok = (body = { success: true }) => ({ status: 200, body });
  const refused = (message) => ({ status: 400, body: { success: false, message } });
  const text = (v) => (typeof v === "string" ? v : "");

  // The demo's routes: method, path below "/api" (a "*" stands for one path segment, handed to
  // the answer decoded), answer (body, segments).
  const routes = [
    ["POST", "auth/login", (b) => {
      const name = text(b.username);
      if (!name.trim()) return ok({ success: false, message: "Enter a user name to sign in (demo backend)." });
      const p = player(name);
      return ok({
        success: true,
        username: name,
        is_dev: false,
        message: `Welcome, ${name} (demo backend)`,
        initial_party_state: { party: copy(p.party), invites: [] },
        initial_friends_list: copy(p.friends),
        active_matches: p.queue?.match ? [copy(p.queue.match)] : [],
      });
    }],
    ["POST", "auth/register", (b) =>
      text(b.username).trim() ? ok({ success: true, message: "Registered (demo backend). Sign in now." }) : ok({ success: false, message: "Enter a user name (demo backend)." })],
    ["GET", "queues", () => ok(copy(DEMO_QUEUES))],
    ["GET", "online-count", () => ok({ online_players: PLAYERS_ONLINE + openUsers().length })],
    ["POST", "queue/join", (b) => {
      const user = text(b.username);
      if (!user || !DEMO_QUEUES.some((q) => q.id === b.queue_id)) return refused(`No queue ${JSON.stringify(b.queue_id ?? null)} (demo backend).`);
      joinQueue(user, b.queue_id);
      return ok({ success: true, joined_prewarm: false, message: "Joined queue (demo backend)" });
    }],
    ["POST", "queue/leave", (b) => {
      stopQueue(text(b.username));
      return ok();
    }],
    ["GET", "user/*/active_match", (b, [user]) => {
      const match = players.get(user)?.queue?.match;
      return ok(match ? { success: true, active_match: copy(match) } : { success: false, active_match: null });
    }],
    ["POST", "chat/send", (b) => {
      const [sender, channel, message] = [text(b.sender_username), text(b.channel), text(b.message)];
      if (!sender || !channel || !message) return refused("A chat message needs sender_username, channel and message (demo backend).");
      postChat(sender, channel, message);
      // An online friend answers a direct message.
      const other = channel.startsWith("dm:") ? channel.slice(3).split(":").find((n) => n !== sender) : null;
      if (other && friendOnline(player(sender), other)) later(timing.friendAnswers, () => postChat(other, channel, `Hi ${sender}! See you in the arena.`));
      return ok();
    }],
    ["GET", "chat/history/*", (b, [channel]) => ok(copy(history.get(channel) ?? []))],
    ["GET", "friends/*/list", (b, [user]) => ok(copy(player(user).friends))],
    ["POST", "friends/*/add", (b, [user]) => {
      const target = text(b.target_username);
      const p = player(user);
      if (!target || target === user || p.friends.some((f) => f.username === target)) return ok({ success: false, message: "Nothing to add (demo backend)." });
      const entry = { username: target, status: "pending_sent", is_online: false };
      p.friends.push(entry);
      pushFriends(user);
      later(timing.friendAnswers, () => {
        if (!p.friends.includes(entry) || entry.status !== "pending_sent") return;
        Object.assign(entry, { status: "accepted", is_online: true });
        pushFriends(user);
      });
      return ok();
    }],
    ["POST", "friends/*/respond", (b, [user]) => {
      const p = player(user);
      const f = p.friends.find((e) => e.username === text(b.requester_username));
      if (!f) return ok({ success: false, message: "No such friend or request (demo backend)." });
      if (b.accept === true) f.status = "accepted";
      else p.friends.splice(p.friends.indexOf(f), 1);
      pushFriends(user);
      return ok();
    }],
    ["POST", "party/*/invite", (b, [user]) => {
      const target = text(b.target_username);
      const p = player(user);
      if (!friendOnline(p, target)) return ok({ success: false, message: `${target} is not an online friend (demo backend).` });
      later(timing.friendAnswers, () => {
        p.party ??= { id: `demo-party-${user}`, leader: user, members: [{ username: user, ready: true }] };
        if (!p.party.members.some((m) => m.username === target)) p.party.members.push({ username: target, ready: true });
        pushParty(user);
      });
      return ok();
    }],
    ["POST", "party/*/leave", (b, [user]) => {
      player(user).party = null;
      pushParty(user);
      return ok();
    }],
    ...["kick", "promote"].map((action) => ["POST", `party/*/${action}`, (b, [user]) => {
      const p = player(user);
      const target = text(b.target_username);
      if (!p.party?.members.some((m) => m.username === target)) return ok({ success: false, message: `${target} is not in the party (demo backend).` });
      if (action === "promote") p.party.leader = target;
      else p.party.members = p.party.members.filter((m) => m.username !== target);
      if (p.party.members.length < 2) p.party = null;
      pushParty(user);
      return ok();
    }]),
  ].map(([method, pattern, answer]) => ({ method, pattern: new RegExp(`^/api/${pattern.replaceAll("*", "([^/]+)")}$`), answer }));

  // The demo's answer to one request, or null when it has none.
  function handle(method, pathname, body) {
    for (const r of routes) {
      const m = r.method === method && r.pattern.exec(pathname);
      if (!m) continue;
      let segments;
      try {
        segments = m.slice(1).map(decodeURIComponent);
      } catch {
        return refused("A path segment is not valid percent-encoding (demo backend).");
      }
      return r.answer(body && typeof body === "object" ? body : {}, segments);
    }
    return null;
  }

  return {
    handle,
    // What the demo keeps is forgotten; timers are the backend's to stop.
    reset() {
      players.clear();
      history.clear();
      matches = 0;
    },
  };
}
