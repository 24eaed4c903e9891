// The project's fake backend: the REST API under "/api" and the WebSocket under "/api/ws/{user}".
// Scriptable (canned replies per method and path) and recording (every request, socket and
// socket message), for development and the end-to-end tests. tools/README.md describes it.
//
//   node fake-backend.mjs [--host 127.0.0.1] [--port 8080] [--script routes.json] [--blank]
//
// Started so it is a playable demo (demo-world.mjs): sign-in with any name, queues, a found match,
// chat, friends and a party. --blank, or startBackend() without `demo: true`, gives the plain
// scriptable backend whose defaults are listed below; POST /__control/demo switches at run time.
//
// Control endpoints (outside "/api"):
//   GET  /__control/requests            recorded REST requests [{method, path, body}]
//   GET  /__control/sockets             [{user, open, received: [messages]}]
//   POST /__control/route {method, path, status, body, delay, raw}   canned reply for one route
//                                        (delay: milliseconds before it is sent; raw: a text
//                                        sent as it is instead of the JSON body)
//   POST /__control/close {user, code}   closes the user's sockets (code given: a clean close
//                                        with that code; none: the connection is cut)
//   POST /__control/send  {user, message}                sends a JSON message to the user's sockets
//   POST /__control/reset                                 forgets requests, sockets and routes
//                                        (and what the demo kept; the demo stays on or off)
//   POST /__control/demo {enabled}       the demo on or off; answers {demo}
//
// Social panel and Discord link (defaults for any user or channel, below the canned routes):
//   GET  /api/chat/history/{channel} -> [], GET /api/chat/unread_dms/{user} -> [];
//   the party, friends and chat commands' POSTs -> {success: true} (their effects come only as
//   socket messages the test sends);
//   POST /api/discord/link -> {success, verification_code: "PW-0001", ...} (a new code each call);
//   GET  /api/discord/status/{user} -> {is_linked, is_verified}, false until set with
//   POST /__control/discord {user, is_linked, is_verified}
//   A canned route may give `raw` (a text sent as the body as it is) in place of `body`.
// Matchmaking (the play hub):
//   POST /__control/sequence {user, steps: [{delay, message}]}
//                                        scripted queue progress: each message goes to the
//                                        user's sockets `delay` ms after the one before
//   POST /__control/active-match {user, match}
//                                        what GET /api/user/{user}/active_match answers:
//                                        {success: true, active_match: match}, or with match
//                                        null (the default) {success: false, active_match: null}
//   Default replies: POST /api/queue/join {success: true, joined_prewarm: false}, POST
//   /api/queue/leave, POST /api/server/report_verification_failure and POST
//   /api/server/confirm_verification {success: true}.
// Failing routes (in the body of /__control/route, beside or instead of status and body):
//   hold: true      the request is never answered (until reset or close): a backend that hangs
//   hangup: true    the connection is cut without a reply: a backend that goes away
import http from "node:http";
import { readFileSync } from "node:fs";
import { WebSocketServer } from "ws";
import { demoWorld } from "./demo-world.mjs";

// Matchmaking: joining and leaving queues and the two verification reports succeed by default.
const MATCHMAKING_ROUTES = {
  "POST /api/queue/join": { status: 200, body: { success: true, joined_prewarm: false, message: "Joined queue (fake backend)" } },
  "POST /api/queue/leave": { status: 200, body: { success: true } },
  "POST /api/server/report_verification_failure": { status: 200, body: { success: true } },
  "POST /api/server/confirm_verification": { status: 200, body: { success: true } },
};

// The match a user can rejoin (GET /api/user/{user}/active_match), unless a route replaces it.
function activeMatchReply(state, method, pathname) {
  const m = method === "GET" && /^\/api\/user\/([^/]+)\/active_match$/.exec(pathname);
  if (!m) return null;
  const match = state.activeMatches.get(decodeURIComponent(m[1])) ?? null;
  return { status: 200, body: match ? { success: true, active_match: match } : { success: false, active_match: null } };
}

// Scripted queue progress: messages sent to a user's sockets one after another.
function playSequence(state, user, steps) {
  let at = 0;
  for (const step of steps) {
    at += step.delay ?? 0;
    const timer = setTimeout(() => {
      state.timers.delete(timer);
      for (const s of state.sockets) if (s.user === user && s.ws.readyState === 1) s.ws.send(JSON.stringify(step.message));
    }, at);
    state.timers.add(timer);
  }
}

// Replies the launcher's page can start with; scripts replace them per route.
const DEFAULT_ROUTES = {
  "GET /api/launcher/requirements": { status: 200, body: { minimum_version: "0.9.0" } },
  "GET /api/online-count": { status: 200, body: { online_players: 1 } },
  "GET /api/chat/unread_dms/tester": { status: 200, body: [] },
  "GET /api/chat/history/global": { status: 200, body: [] },
  "GET /api/servers": { status: 200, body: [] },
  "GET /api/queues": { status: 200, body: [] },
  "POST /api/auth/login": { status: 200, body: { success: true, username: "tester", message: "Welcome (fake backend)" } },
  "POST /api/auth/register": { status: 200, body: { success: true, message: "Registered (fake backend)" } },
  ...MATCHMAKING_ROUTES,
};

// ---- Social panel and Discord link defaults -------------------------------------------------
const SOCIAL_POSTS = [
  /^\/api\/chat\/send$/,
  /^\/api\/friends\/[^/]+\/(add|respond)$/,
  /^\/api\/party\/[^/]+\/(invite|respond|leave|kick|promote|ready)$/,
];

function socialDefault(state, method, pathname) {
  if (method === "GET" && /^\/api\/chat\/(history|unread_dms)\/[^/]+$/.test(pathname)) return [];
  if (method === "POST" && SOCIAL_POSTS.some((r) => r.test(pathname))) return { success: true };
  if (method === "POST" && pathname === "/api/discord/link") {
    const code = `PW-${String(++state.linkCodes).padStart(4, "0")}`;
    return { success: true, verification_code: code, message: "Send this code to the bot (fake backend)" };
  }
  const status = /^\/api\/discord\/status\/([^/]+)$/.exec(pathname);
  if (method === "GET" && status) return state.discord.get(decodeURIComponent(status[1])) ?? { is_linked: false, is_verified: false };
  return null;
}
// ---------------------------------------------------------------------------------------------

export async function startBackend({ host = "127.0.0.1", port = 0, routes = {}, demo = false } = {}) {
  const state = {
    // Canned replies (the script's and those set through /__control/route); below them the demo,
    // when on, then DEFAULT_ROUTES.
    routes: { ...routes },
    demo,
    requests: [],
    sockets: [],
    discord: new Map(),
    linkCodes: 0,
    activeMatches: new Map(),
    timers: new Set(),
  };
  const sendTo = (user, message) => {
    for (const s of state.sockets) if (s.user === user && s.ws.readyState === 1) s.ws.send(JSON.stringify(message));
  };
  const world = demoWorld({
    send: sendTo,
    openUsers: () => [...new Set(state.sockets.filter((s) => s.ws.readyState === 1).map((s) => s.user))],
    timers: state.timers,
  });

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body = raw;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {}
      const url = new URL(req.url, "http://backend");
      const send = (status, text, type) => {
        res.writeHead(status, { "Content-Type": type, "Content-Length": Buffer.byteLength(text) });
        res.end(text);
      };
      const reply = (status, value) => send(status, JSON.stringify(value), "application/json");
      if (url.pathname.startsWith("/__control/")) return control(url.pathname, req.method, body, reply);
      state.requests.push({ method: req.method, path: req.url, body });
      const key = `${req.method} ${url.pathname}`;
      const demoAnswer = !state.routes[key] && state.demo ? world.handle(req.method, url.pathname, body) : null;
      if (demoAnswer) return reply(demoAnswer.status, demoAnswer.body);
      const route = state.routes[key] ?? DEFAULT_ROUTES[key];
      if (route?.hangup) return req.socket.destroy();
      if (route?.hold) return;
      if (route) {
        const answer = () => (route.raw != null ? send(route.status ?? 200, route.raw, "text/plain") : reply(route.status ?? 200, route.body ?? null));
        if (route.delay) return setTimeout(answer, route.delay);
        return answer();
      }
      const social = socialDefault(state, req.method, url.pathname);
      if (social) return reply(200, social);
      const dynamic = activeMatchReply(state, req.method, url.pathname);
      if (dynamic) return reply(dynamic.status, dynamic.body);
      reply(404, { error: `no fake route for ${req.method} ${url.pathname}` });
    });
  });

  function control(path, method, body, reply) {
    if (path === "/__control/requests") return reply(200, state.requests);
    if (path === "/__control/sockets")
      return reply(200, state.sockets.map((s) => ({ user: s.user, open: s.ws.readyState === 1, received: s.received })));
    if (method === "POST" && path === "/__control/route") {
      state.routes[`${body.method} ${body.path}`] = {
        status: body.status ?? 200,
        body: body.body ?? null,
        delay: body.delay ?? 0,
        raw: body.raw ?? null,
        // Failing routes.
        hold: body.hold === true,
        hangup: body.hangup === true,
      };
      return reply(200, { ok: true });
    }
    if (method === "POST" && path === "/__control/send") {
      let sent = 0;
      for (const s of state.sockets)
        if (s.user === body.user && s.ws.readyState === 1) {
          s.ws.send(JSON.stringify(body.message));
          sent++;
        }
      return reply(200, { sent });
    }
    if (method === "POST" && path === "/__control/close") {
      let closed = 0;
      for (const s of state.sockets)
        if (s.user === body.user && s.ws.readyState === 1) {
          if (body.code) s.ws.close(body.code);
          else s.ws.terminate();
          closed++;
        }
      return reply(200, { closed });
    }
    if (method === "POST" && path === "/__control/discord") {
      state.discord.set(body.user, { is_linked: body.is_linked === true, is_verified: body.is_verified === true });
      return reply(200, { ok: true });
    }
    if (method === "POST" && path === "/__control/sequence") {
      playSequence(state, body.user, body.steps ?? []);
      return reply(200, { steps: (body.steps ?? []).length });
    }
    if (method === "POST" && path === "/__control/active-match") {
      if (body.match) state.activeMatches.set(body.user, body.match);
      else state.activeMatches.delete(body.user);
      return reply(200, { ok: true });
    }
    if (method === "POST" && path === "/__control/demo") {
      state.demo = body?.enabled === true;
      return reply(200, { demo: state.demo });
    }
    if (method === "POST" && path === "/__control/reset") {
      for (const t of state.timers) clearTimeout(t);
      state.timers.clear();
      state.activeMatches.clear();
      state.requests.length = 0;
      state.discord.clear();
      for (const s of state.sockets) s.ws.terminate();
      state.sockets.length = 0;
      state.routes = { ...routes };
      world.reset();
      return reply(200, { ok: true });
    }
    reply(404, { error: "unknown control path" });
  }

  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    const m = /^\/api\/ws\/([^/?]+)$/.exec(new URL(req.url, "http://backend").pathname);
    if (!m) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const entry = { user: decodeURIComponent(m[1]), ws, received: [], origin: req.headers.origin ?? null };
      state.sockets.push(entry);
      ws.on("message", (data) => {
        let msg = String(data);
        try {
          msg = JSON.parse(msg);
        } catch {}
        entry.received.push(msg);
      });
      ws.send(JSON.stringify({ type: "Connected", payload: { user: entry.user } }));
    });
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const addr = server.address();
  return {
    state,
    url: `http://${host}:${addr.port}/api`,
    port: addr.port,
    close: () =>
      new Promise((resolve) => {
        for (const t of state.timers) clearTimeout(t);
        for (const s of state.sockets) s.ws.terminate();
        wss.close();
        server.close(() => resolve());
        server.closeAllConnections?.();
      }),
  };
}

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const script = arg("--script");
  const routes = script ? JSON.parse(readFileSync(script, "utf8")) : {};
  const demo = !process.argv.includes("--blank");
  const b = await startBackend({ host: arg("--host", "127.0.0.1"), port: Number(arg("--port", "8080")), routes, demo });
  console.log(`fake backend on ${b.url} (WebSocket ${b.url.replace("http://", "ws://")}/ws/{user})${demo ? ", demo" : ""}`);
}
