// Shared by the tests of the launcher's own updates: minisign key pairs and signatures, an
// installed copy of the launcher to update, and a package published on the fake update host.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { PELLWICK } from "./harness.mjs";
import { startSession } from "./session.mjs";

/** A fresh minisign key pair in `dir`: file paths and the public key file as base64. */
export function keyPair(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { pub, sec, pubBase64: readFileSync(pub).toString("base64") };
}

/** Signs `file` with the key; resolves with the signature file as base64. */
export function sign(key, file) {
  execFileSync("minisign", ["-S", "-s", key.sec, "-m", file, "-x", `${file}.minisig`, "-t", "pellwick e2e package"], { stdio: "ignore" });
  return readFileSync(`${file}.minisig`).toString("base64");
}

/** The launcher to update: a copy of the built program in its own folder. */
export function installedLauncher(name) {
  const dir = mkdtempSync(path.join(tmpdir(), `pellwick-e2e-install-${name}-`));
  const exe = path.join(dir, "pellwick");
  copyFileSync(PELLWICK, exe);
  chmodSync(exe, 0o755);
  return exe;
}

/**
 * Publishes `file` as launcher `version` with its signature on the fake update host at `url`;
 * `bytesPerSecond` paces its download.
 */
export async function publish(url, version, file, signature, bytesPerSecond = null) {
  const name = `pellwick-${version}-${path.basename(file)}`;
  await fetch(`${url}/__control/file/${name}`, { method: "PUT", body: readFileSync(file) });
  const manifest = {
    version,
    notes: "e2e",
    pub_date: "2026-12-15T00:00:00Z",
    platforms: { "linux-x86_64": { url: `${url}/launcher/${name}`, signature } },
  };
  await fetch(`${url}/__control/update`, { method: "POST", body: JSON.stringify({ manifest, bytesPerSecond }) });
}

/** A package that, once installed and started, writes the arguments it was started with to `marker`. */
export function restartMarkerPackage(file, marker, padding = 300 * 1024) {
  writeFileSync(file, `#!/bin/sh\n# the next launcher\necho "restarted with: $*" > "${marker}"\n` + "#".repeat(padding) + "\n");
  return file;
}

/** Publishes no launcher newer than `version`. */
export async function publishNothing(url, version = "0.9.77") {
  await fetch(`${url}/__control/update`, { method: "POST", body: JSON.stringify({ manifest: { version, platforms: {} } }) });
}

/**
 * A session on an installed copy of the launcher that takes its updates from the fake host, signed
 * with `key`; the X server, backend and update host are shared. Native dialogs are answered from a
 * script and logged. Resolves with the session, its `exe` added.
 */
export async function startInstalledLauncher(name, { x, backend, updates, key, before = () => {} }) {
  const exe = installedLauncher(name);
  const s = await startSession(name, {
    x,
    backend,
    updates,
    binary: exe,
    ready: false,
    env: { PELLWICK_LAUNCHER_UPDATE_HOST: updates.url, PELLWICK_UPDATER_PUBKEY: key.pubBase64 },
    before,
  });
  s.exe = exe;
  return s;
}
