// The project's fake backend: the REST API under "/api" and the WebSocket under "/api/ws/{user}".
// Scriptable (canned replies per method and path) and recording (every request, socket and
// socket message), for development and the end-to-end tests.
//
//   node fake-backend.mjs [--host 127.0.0.1] [--port 8080] [--script routes.json]
//
// Control endpoints (outside "/api"):
//   GET  /__control/requests            recorded REST requests [{method, path, body}]
//   GET  /__control/sockets             [{user, open, received: [messages]}]
//   POST /__control/route {method, path, status, body, delay}   canned reply for one route
//                                        (delay: milliseconds before it is sent)
//   POST /__control/close {user, code}   closes the user's sockets (code given: a clean close
//                                        with that code; none: the connection is cut)
//   POST /__control/send  {user, message}                sends a JSON message to the user's sockets
//   POST /__control/reset                                 forgets requests, sockets and routes
//
// Failing routes (in the body of /__control/route, beside or instead of status and body):
//   hold: true      the request is never answered (until reset or close): a backend that hangs
//   hangup: true    the connection is cut without a reply: a backend that goes away
import http from "node:http";
import { readFileSync } from "node:fs";
import { WebSocketServer } from "ws";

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
};

export async function startBackend({ host = "127.0.0.1", port = 0, routes = {} } = {}) {
  const state = {
    routes: { ...DEFAULT_ROUTES, ...routes },
    requests: [],
    sockets: [],
  };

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
      const reply = (status, value) => {
        const text = JSON.stringify(value);
        res.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
        res.end(text);
      };
      if (url.pathname.startsWith("/__control/")) return control(url.pathname, req.method, body, reply);
      state.requests.push({ method: req.method, path: req.url, body });
      const route = state.routes[`${req.method} ${url.pathname}`];
      if (route?.hangup) return req.socket.destroy();
      if (route?.hold) return;
      if (route) {
        if (route.delay) return setTimeout(() => reply(route.status ?? 200, route.body ?? null), route.delay);
        return reply(route.status ?? 200, route.body ?? null);
      }
      reply(404, { error: `no fake route for ${req.method} ${url.pathname}` });
    });
  });

  function control(path, method, body, reply) {
    if (path === "/__control/requests") return reply(200, state.requests);
    if (path === "/__control/sockets")
      return reply(200, state.sockets.map((s) => ({ user: s.user, open: s.ws.readyState === 1, received: s.received })));
    if (method === "POST" && path === "/__control/route") {
      state.routes[`${body.method} ${body.path}`] = { status: body.status ?? 200, body: body.body ?? null, delay: body.delay ?? 0 };
      // Failing routes.
      if (body.hold) state.routes[`${body.method} ${body.path}`].hold = true;
      if (body.hangup) state.routes[`${body.method} ${body.path}`].hangup = true;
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
    if (method === "POST" && path === "/__control/reset") {
      state.requests.length = 0;
      for (const s of state.sockets) s.ws.terminate();
      state.sockets.length = 0;
      state.routes = { ...DEFAULT_ROUTES, ...routes };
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
  const b = await startBackend({ host: arg("--host", "127.0.0.1"), port: Number(arg("--port", "8080")), routes });
  console.log(`fake backend on ${b.url} (WebSocket ${b.url.replace("http://", "ws://")}/ws/{user})`);
}
