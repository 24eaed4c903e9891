#!/usr/bin/env python3
"""Download benchmark on loopback: pellwick-host's start_download against curl, served by nginx.

  bench/download_bench.py [--big-mib 2048] [--small 1000] [--runs 5] [--keep]

Measures (1) one large file: start_download vs `curl -o`; (2) many 1 MiB files: start_download vs
`xargs -P8 curl`; (3) reuse of an identical installed version: bytes served and whether the
files are hard links. Needs nginx (nginx-light), curl and b3sum; runs a private nginx on
127.0.0.1:18480 and stops it at the end.
"""
import argparse, json, os, shutil, statistics, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "build", "bin", "pellwick-host")
PORT = 18480
BASE = f"http://127.0.0.1:{PORT}"


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def b3(path):
    return sh("b3sum", "--no-names", path, capture_output=True, text=True).stdout.split()[0]


def make_file(path, mib):
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for i in range(mib):
            f.write(chunk[i % 7:] + chunk[: i % 7])


def write_manifest(www, version, folder, names):
    files = [{"path": n, "hash": b3(os.path.join(folder, n)), "size": os.path.getsize(os.path.join(folder, n))}
             for n in names]
    with open(os.path.join(www, "builds", f"manifest-v{version}.json"), "w") as f:
        json.dump({"files": files}, f)


def start_nginx(work, www):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 2; pid {work}/nginx.pid; error_log {work}/error.log;
events {{ worker_connections 1024; }}
http {{ access_log {work}/access.log; sendfile on; tcp_nopush on; keepalive_requests 100000;
  server {{ listen 127.0.0.1:{PORT}; root {www}; }} }}""")
    sh("nginx", "-c", conf)
    return conf


def served_bytes(work):
    total = 0
    with open(os.path.join(work, "access.log")) as f:
        for line in f:
            parts = line.split('"')
            if len(parts) > 2:
                total += int(parts[2].split()[1])
    return total


def watch_for(path, t0, out):
    """Notes in out[0] the seconds until `path` exists (a finished transfer is renamed into place)."""
    while out[1] and not os.path.exists(path):
        time.sleep(0.002)
    if out[1]:
        out[0] = time.monotonic() - t0


def run_download(work, version, install, base_url, watch=None):
    """Runs one start_download through pellwick-host; seconds until its last progress text, and
    until `watch` (a file of the version) is in place."""
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "cfg"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), PELLWICK_UPDATE_URL=BASE)
    env.pop("API_BASE_URL", None)
    p = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env, cwd=work)
    call = {"id": 1, "cmd": "start_download", "args": {"version": version, "installPath": install, "baseUrl": base_url}}
    seen = [None, True]
    watcher = threading.Thread(target=watch_for, args=(watch, time.monotonic(), seen)) if watch else None
    if watcher:
        watcher.start()
    t0 = time.monotonic()
    p.stdin.write(json.dumps(call) + "\n")
    p.stdin.flush()
    last, processed = None, None
    for line in p.stdout:
        msg = json.loads(line)
        if msg.get("event") != "download-progress":
            continue
        text = msg["payload"]["status_text"]
        if text.startswith(("Finalizing", "Processing complete")) and processed is None:
            processed = time.monotonic() - t0
        if "Installation complete!" in text or text.startswith(("Error", "Download incomplete", "Download cancelled")):
            last = (time.monotonic() - t0, text)
            break
    p.stdin.close()
    p.wait(timeout=30)
    if watcher:
        seen[1] = False
        watcher.join()
    if last is None:
        raise SystemExit(f"download of {version} did not finish")
    if processed is None:  # nothing to transfer: the run ends after validation and reuse
        processed = last[0]
    if watch:
        return processed, last, seen[0]
    return processed, last


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--big-mib", type=int, default=2048)
    ap.add_argument("--small", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=5, help="alternating runs of each side for the large file")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="pw-dl-bench-")
    os.chmod(work, 0o755)  # nginx workers run as an unprivileged user
    www = os.path.join(work, "www")
    os.makedirs(os.path.join(www, "builds"))
    with open(os.path.join(www, "builds", "DeDor.u"), "wb") as f:
        f.write(b"component")
    with open(os.path.join(www, "builds", "DeDor.u.blake3"), "w") as f:
        f.write(b3(os.path.join(www, "builds", "DeDor.u")) + "\n")
    big = os.path.join(www, "game", "big")
    small = os.path.join(www, "game", "small")
    os.makedirs(big)
    os.makedirs(small)
    make_file(os.path.join(big, "big.bin"), a.big_mib)
    write_manifest(www, "big", big, ["big.bin"])
    write_manifest(www, "big2", big, ["big.bin"])
    names = [f"f{i:05d}.bin" for i in range(a.small)]
    for n in names:
        with open(os.path.join(small, n), "wb") as f:
            f.write(os.urandom(1 << 20))
    write_manifest(www, "small", small, names)
    start_nginx(work, www)
    try:
        time.sleep(0.5)
        install = os.path.join(work, "install")
        # Warm the page cache for both sides.
        sh("cat", os.path.join(big, "big.bin"), stdout=subprocess.DEVNULL)

        # Alternating runs, medians; each run starts with nothing left to write back, so neither
        # side pays for the other's dirty pages.
        curl_t, placed_t, processed_t = [], [], []
        for _ in range(a.runs):
            os.sync()
            t0 = time.monotonic()
            sh("curl", "-s", "-o", os.path.join(work, "curl.bin"), f"{BASE}/game/big/big.bin")
            curl_t.append(time.monotonic() - t0)
            os.remove(os.path.join(work, "curl.bin"))
            shutil.rmtree(os.path.join(install, "big"), ignore_errors=True)
            os.sync()
            processed, last, placed = run_download(work, "big", install, f"{BASE}/game/big",
                                                   watch=os.path.join(install, "big", "big.bin"))
            placed_t.append(placed)
            processed_t.append(processed)
        curl_big, placed, processed = (statistics.median(v) for v in (curl_t, placed_t, processed_t))
        mb = a.big_mib * (1 << 20) / 1e6
        print(f"one {a.big_mib} MiB file, median of {a.runs}: curl -o {curl_big:.2f} s ({mb / curl_big:.0f} MB/s); "
              f"start_download {placed:.2f} s until the checked file is in place ({mb / placed:.0f} MB/s, "
              f"host start and manifest included), {processed:.2f} s to the next progress text, "
              f"{last[0]:.2f} s to '{last[1]}' (last run); ratio {curl_big / placed:.2f} "
              f"({curl_big / processed:.2f} to the progress text)")
        print("  curl -o runs: " + ", ".join(f"{t:.2f}" for t in curl_t) +
              "; start_download runs: " + ", ".join(f"{t:.2f}" for t in placed_t))

        urls = "\n".join(f"{BASE}/game/small/{n}" for n in names) + "\n"
        out = os.path.join(work, "xargs")
        os.makedirs(out)
        t0 = time.monotonic()
        subprocess.run(["xargs", "-P8", "-n1", "curl", "-s", "--remote-name-all", "--output-dir", out],
                       input=urls, text=True, check=True)
        xargs_t = time.monotonic() - t0
        shutil.rmtree(out)
        processed, last = run_download(work, "small", install, f"{BASE}/game/small")
        print(f"{a.small} files of 1 MiB: xargs -P8 curl {xargs_t:.2f} s; start_download {processed:.2f} s to "
              f"'Processing complete', {last[0]:.2f} s to '{last[1]}'; ratio {xargs_t / processed:.2f}")

        before = served_bytes(work)
        processed, last = run_download(work, "big2", install, f"{BASE}/game/big")
        after = served_bytes(work)
        donor = os.stat(os.path.join(install, "big", "big.bin"))
        reused = os.stat(os.path.join(install, "big2", "big.bin"))
        print(f"reuse of the {a.big_mib} MiB version: {processed:.2f} s with its transfers done; game-file bytes "
              f"served {after - before - 2 * len(b'component')} (manifest and component records aside); "
              f"hard link: {donor.st_ino == reused.st_ino} (links {reused.st_nlink}); '{last[1]}'")
    finally:
        sh("nginx", "-c", os.path.join(work, "nginx.conf"), "-s", "stop")
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
