// The project's fake update server: a small generated demo game (version record, manifest, files,
// DeDor.u and its BLAKE3 digest under "/builds/") and the launcher's release manifest
// "/update.json" with its packages under "/launcher/". The demo game installs and plays as it is:
// its executable is a stand-in script and it has the INI files a launch writes into.
// tools/README.md describes it.
//
//   node fake-update-server.mjs [--host 127.0.0.1] [--port 8443] [--version 1.0.0]
//
// Control endpoints:
//   GET  /__control/requests              recorded requests [{method, path, range}]
//   POST /__control/update  {manifest, bytesPerSecond}
//                                         what "/update.json" answers (null: 404; default: no
//                                         update); `bytesPerSecond` paces the packages' bodies
//                                         (left out or null: full speed)
//   PUT  /__control/file/NAME  (bytes)    serves the bytes at /launcher/NAME
//   POST /__control/game {version, versionStatus, bytesPerSecond}
//                                         the game as published: `version` the newest version (its
//                                         files are the demo game's); `versionStatus` an HTTP status
//                                         "/builds/version.json" answers with instead (null: normal);
//                                         `bytesPerSecond` paces the game files' bodies (null: full
//                                         speed). Members left out keep their values.
//
// startUpdateServer({files}) publishes the demo game with some files replaced or added
// ({relative path: bytes}), e.g. a script standing in for the game's executable.
import http from "node:http";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

// Deterministic bytes, so every run publishes the same game.
function bytes(seed, length) {
  const out = Buffer.alloc(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

// The demo game's executable on the Linux form: it notes how it was started in a log file
// beside itself (a name the launcher's tamper check leaves alone, as it does the game's own
// logs), then runs until it is ended (SIGTERM or SIGINT: a clean exit) or for five minutes.
export const DEMO_GAME_EXE = "Vaded-Iredad/Binaries/Win64/Realm.exe";
export const DEMO_GAME_LOG = "Vaded-Iredad/Binaries/Win64/Realm-command-line.log";
const STAND_IN = `#!/bin/sh
# Pellwick demo game: a stand-in for Realm.exe. Writes "pid N", one "arg ..." line per
# argument, and at its end one "ended: ..." line to Realm-command-line.log beside itself.
cd "$(dirname "$0")" || exit 1
log=Realm-command-line.log
{ echo "pid $$"; for a in "$@"; do printf 'arg %s\\n' "$a"; done; } > "$log"
sleep 300 &
game=$!
trap 'kill "$game" 2>/dev/null; echo "ended: SIGTERM" >> "$log"; exit 0' TERM
trap 'kill "$game" 2>/dev/null; echo "ended: SIGINT" >> "$log"; exit 0' INT
wait "$game"
echo "ended: after 300 s" >> "$log"
`;

// The two INI files the game keeps beside the launcher-written ones; each launch sets its
// volume and aspect-ratio keys in them.
const ini = (lines) => Buffer.from(lines.join("\r\n") + "\r\n");
const CLIENT_SETTINGS = [
  "[TgGame.TgClientSettings]",
  "MasterVolume=0.500000",
  "SFXVolume=0.500000",
  "MusicVolume=0.500000",
  "VoiceVolume=0.500000",
  "DesiredAspectRatio=SETTINGAR_16x9",
];
const DEFAULT_GAME_INI = ini([
  "[Configuration]",
  "BasedOn=..\\Engine\\Config\\BaseGame.ini",
  "",
  "[Engine.GameInfo]",
  "DefaultGame=TgGame.TgGame",
  "MaxPlayers=32",
  "",
  ...CLIENT_SETTINGS,
]);
const REALM_GAME_INI = ini([
  "[Configuration]",
  "BasedOn=..\\RealmGame\\Config\\DefaultGame.ini",
  "",
  ...CLIENT_SETTINGS,
]);

export function demoGame(overrides = {}) {
  const files = new Map([
    [DEMO_GAME_EXE, Buffer.from(STAND_IN)],
    ["Vaded-Iredad/RealmGame/Config/DefaultEngine.ini", Buffer.from("[Engine]\r\nDemo=True\r\n")],
    ["Vaded-Iredad/RealmGame/Config/DefaultGame.ini", DEFAULT_GAME_INI],
    ["Vaded-Iredad/RealmGame/Config/RealmGame.ini", REALM_GAME_INI],
    ["Vaded-Iredad/RealmGame/CookedPCConsole/Core.u", bytes(2, 96 * 1024)],
    ["Vaded-Iredad/RealmGame/CookedPCConsole/Maps/Arena.upk", bytes(3, 160 * 1024)],
  ]);
  for (const [p, data] of Object.entries(overrides)) files.set(p, Buffer.from(data));
  const dedor = files.get("Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u") ?? bytes(4, 32 * 1024);
  files.set("Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u", dedor);
  // BLAKE3 digests from b3sum, the reference tool.
  const dir = mkdtempSync(path.join(tmpdir(), "pellwick-demo-"));
  try {
    const names = [];
    let i = 0;
    for (const data of files.values()) {
      const p = path.join(dir, `f${i++}`);
      writeFileSync(p, data);
      names.push(p);
    }
    const digests = execFileSync("b3sum", ["--no-names", ...names], { encoding: "utf8" }).trim().split("\n");
    const manifest = { files: [...files.keys()].map((p, k) => ({ path: p, hash: digests[k], size: files.get(p).length })) };
    return { files, manifest, dedor, dedorHash: digests[[...files.keys()].indexOf("Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u")] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function startUpdateServer({ host = "127.0.0.1", port = 0, version = "1.0.0", update = undefined, files = {} } = {}) {
  const game = demoGame(files);
  // By default "/update.json" offers nothing newer than any launcher.
  const state = { requests: [], update: update ?? { version: "0.0.0", platforms: {} }, packages: new Map() };
  // The published game, changed through /__control/game.
  const published = { version, versionStatus: null, bytesPerSecond: null };
  // The pace of the launcher packages, set with /__control/update.
  let packageRate = null;
  let origin = "";

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, "http://updates");
      const p = decodeURIComponent(url.pathname);
      const send = (status, data, type = "application/octet-stream", headers = {}) => {
        res.writeHead(status, { "Content-Type": type, "Content-Length": data.length, ...headers });
        res.end(req.method === "HEAD" ? undefined : data);
      };
      const json = (status, value) => send(status, Buffer.from(JSON.stringify(value)), "application/json");
      // A body paced to `rate` bytes a second in 10 steps a second when that is set.
      const paced = (status, data, headers = {}, rate = published.bytesPerSecond) => {
        if (!rate || req.method === "HEAD") return send(status, data, "application/octet-stream", headers);
        res.writeHead(status, { "Content-Type": "application/octet-stream", "Content-Length": data.length, ...headers });
        const step = Math.max(1, Math.floor(rate / 10));
        let at = 0;
        const next = () => {
          if (res.destroyed) return;
          res.write(data.subarray(at, at + step));
          at += step;
          if (at >= data.length) res.end();
          else setTimeout(next, 100);
        };
        next();
      };
      if (p.startsWith("/__control/")) {
        if (p === "/__control/requests") return json(200, state.requests);
        if (req.method === "POST" && p === "/__control/update") {
          const change = JSON.parse(body.toString("utf8"));
          state.update = change.manifest ?? null;
          packageRate = change.bytesPerSecond ?? null;
          return json(200, { ok: true });
        }
        if (req.method === "PUT" && p.startsWith("/__control/file/")) {
          state.packages.set(p.slice("/__control/file/".length), body);
          return json(200, { ok: true, size: body.length });
        }
        if (req.method === "POST" && p === "/__control/game") {
          const change = JSON.parse(body.toString("utf8") || "{}");
          for (const key of Object.keys(published)) if (key in change) published[key] = change[key];
          return json(200, { ...published });
        }
        return json(404, { error: "unknown control path" });
      }
      state.requests.push({ method: req.method, path: req.url, range: req.headers.range ?? null });

      if (p === "/update.json") return state.update ? json(200, state.update) : json(404, { error: "no launcher update" });
      if (p.startsWith("/launcher/")) {
        const pkg = state.packages.get(p.slice("/launcher/".length));
        return pkg ? paced(200, pkg, {}, packageRate) : json(404, { error: "no such package" });
      }
      const version = published.version;
      if (p === "/builds/version.json" && published.versionStatus)
        return json(published.versionStatus, { error: "the version service is failing" });
      if (p === "/builds/version.json")
        return json(200, {
          latest_version: version,
          base_url: `${origin}/builds/v${version}`,
          manifest_url: `${origin}/builds/manifest-v${version}.json`,
        });
      if (p === `/builds/manifest-v${version}.json`) return json(200, game.manifest);
      if (p === "/builds/DeDor.u") return send(200, game.dedor);
      if (p === "/builds/DeDor.u.blake3") return send(200, Buffer.from(`${game.dedorHash}  DeDor.u\n`), "text/plain");
      const prefix = `/builds/v${version}/`;
      if (p.startsWith(prefix) && game.files.has(p.slice(prefix.length))) {
        const data = game.files.get(p.slice(prefix.length));
        const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
        if (m && Number(m[1]) < data.length) {
          const from = Number(m[1]);
          return paced(206, data.subarray(from), {
            "Content-Range": `bytes ${from}-${data.length - 1}/${data.length}`,
          });
        }
        return paced(200, data);
      }
      json(404, { error: `nothing at ${p}` });
    });
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  origin = `http://${host}:${server.address().port}`;
  return {
    state,
    published,
    game,
    url: origin,
    close: () =>
      new Promise((resolve) => {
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
  const s = await startUpdateServer({
    host: arg("--host", "127.0.0.1"),
    port: Number(arg("--port", "8443")),
    version: arg("--version", "1.0.0"),
  });
  console.log(`fake update server on ${s.url} (game ${arg("--version", "1.0.0")}, /update.json)`);
}
