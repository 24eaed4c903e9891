#!/usr/bin/env python3
"""Download benchmark on loopback: pellwick-host's start_download against curl, served by nginx.

  bench/download_bench.py [--big-mib 2048] [--small 1000] [--tiny 20000] [--runs 5]
                          [--rows big,small,tiny,reuse] [--with-xargs] [--keep]
                          [--hosts NAME=PATH,NAME=PATH...]

Rows, each timed side by side (ours and the peers alternate, every run after a sync; medians):
  big    one large file: start_download until the checked file is in place, vs `curl -o` and vs
         `aria2c` with its defaults;
  small  1 MiB files: start_download's transfers, vs eight `curl -K` processes reusing their
         connections (with --with-xargs also vs `xargs -P8 curl`, one process a file);
  tiny   16 KiB files: start_download's transfers vs eight `curl -K`, and the peak memory of our
         run (the host's maximum resident size);
  reuse  an identical installed version: bytes served and whether the files are hard links.
Beside each curl peer, the same curl into /dev/null: what the server gives a client that writes
nothing, which bounds what any client can reach on this machine (a row near it is the server's,
not ours).
Each row is printed with its target (our time over the peer's, or the memory bound): the large
file at most 0.40 of `curl -o` in every run, 1 MiB files at most 0.60 and 16 KiB files at most
0.75 of eight `curl -K`.
With --hosts, each named pellwick-host (a build before and after a change) takes its turn in
every run beside the peers, and each gets its rows.
"Transfers" is the time from sending start_download to its "Processing complete" text less the
run's one-second pause (host start, manifest and validation included). Ratios are our time over
the peer's: below 1 is faster than the peer. Every run starts on a quiet disk: the files of the
side before are removed as soon as it is timed, then a sync and a wait until no task waits for
the disk; the hosts take their turns in a rotating order. Needs nginx (nginx-light), curl, aria2c (aria2) and
b3sum; runs a private nginx on 127.0.0.1:18480 and stops it at the end.
"""
import argparse, json, os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.environ.get("PW_HOST", os.path.join(ROOT, "build", "bin", "pellwick-host"))
PORT = 18480
BASE = f"http://127.0.0.1:{PORT}"
PAUSE = 1.0  # the download task's pause between its transfers and "Processing complete"
CURL_PROCESSES = 8


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def b3(path):
    return sh("b3sum", "--no-names", path, capture_output=True, text=True).stdout.split()[0]


def b3_many(folder, names):
    """Digests of many files, a few thousand names per b3sum call."""
    out = {}
    for i in range(0, len(names), 2000):
        part = names[i:i + 2000]
        res = sh("b3sum", *part, capture_output=True, text=True, cwd=folder).stdout.split("\n")
        for line in res:
            if line:
                digest, name = line.split(None, 1)
                out[name] = digest
    return out


def make_file(path, mib):
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for i in range(mib):
            f.write(chunk[i % 7:] + chunk[: i % 7])


def write_manifest(www, version, folder, names):
    digests = b3_many(folder, names)
    files = [{"path": n, "hash": digests[n], "size": os.path.getsize(os.path.join(folder, n))} for n in names]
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


def run_download(work, version, install, base_url, watch=None, host=None):
    """Runs one start_download through pellwick-host. Returns the seconds until its transfers had
    ended (its "Processing complete" text less the pause), its last text with its time, and the
    seconds until `watch` (a file of the version) was in place."""
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "cfg"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), PELLWICK_UPDATE_URL=BASE)
    env.pop("API_BASE_URL", None)
    p = subprocess.Popen([host or HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env, cwd=work)
    call = {"id": 1, "cmd": "start_download", "args": {"version": version, "installPath": install, "baseUrl": base_url}}
    seen = [None, True]
    watcher = threading.Thread(target=watch_for, args=(watch, time.monotonic(), seen)) if watch else None
    if watcher:
        watcher.start()
    t0 = time.monotonic()
    p.stdin.write(json.dumps(call) + "\n")
    p.stdin.flush()
    last, transfers = None, None
    for line in p.stdout:
        msg = json.loads(line)
        if msg.get("event") != "download-progress":
            continue
        text = msg["payload"]["status_text"]
        if text.startswith("Processing complete") and transfers is None:
            transfers = time.monotonic() - t0 - PAUSE
        if "Installation complete!" in text or text.startswith(("Error", "Download incomplete", "Download cancelled")):
            last = (time.monotonic() - t0, text)
            break
    p.stdin.close()
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    peak_mib = usage.ru_maxrss / 1024  # KiB on Linux
    if watcher:
        seen[1] = False
        watcher.join()
    if last is None:
        raise SystemExit(f"download of {version} did not finish")
    if transfers is None:  # nothing to transfer: the run ends after validation and reuse
        transfers = last[0]
    return transfers, last, seen[0], peak_mib


def curl_configs(work, urls, out, tag=""):
    """Splits the URLs over CURL_PROCESSES config files (url and output lines); `out` None: every
    body goes to /dev/null."""
    paths = []
    for k in range(CURL_PROCESSES):
        path = os.path.join(work, f"curl{tag}-{k}.cfg")
        with open(path, "w") as f:
            for u in urls[k::CURL_PROCESSES]:
                dest = os.path.join(out, os.path.basename(u)) if out else os.devnull
                f.write(f'url = "{u}"\noutput = "{dest}"\n')
        paths.append(path)
    return paths


def timed(*cmd):
    """Seconds that one command takes."""
    t0 = time.monotonic()
    sh(*cmd)
    return time.monotonic() - t0


def curl_k(configs):
    """Eight curl processes, each fetching its share over reused connections; seconds."""
    t0 = time.monotonic()
    procs = [subprocess.Popen(["curl", "-s", "-K", c]) for c in configs]
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("curl -K failed")
    return time.monotonic() - t0


def xargs_curl(urls, out):
    t0 = time.monotonic()
    subprocess.run(["xargs", "-P8", "-n1", "curl", "-s", "--remote-name-all", "--output-dir", out],
                   input="\n".join(urls) + "\n", text=True, check=True)
    return time.monotonic() - t0


def io_stalled_us():
    """Microseconds that tasks have waited for the disk since boot (Linux pressure stall info)."""
    try:
        with open("/proc/pressure/io") as f:
            return int(f.readline().rsplit("total=", 1)[1])
    except (OSError, IndexError, ValueError):
        return None


def settle(most_s=30.0):
    """Waits until the disk is quiet: the writes of a removed tree and its discards go on after
    sync returns, and a run timed while they do waits for them. Quiet: less than 5 ms of stall in
    half a second."""
    end = time.monotonic() + most_s
    before = io_stalled_us()
    while before is not None and time.monotonic() < end:
        time.sleep(0.5)
        now = io_stalled_us()
        if now - before < 5000:
            return
        before = now


def fresh(path):
    """Removes what a side wrote, at once after its timing: a file left in place keeps its pages
    dirty in the cache, and the next side's writes meet its writeback (a 2 GiB file of curl's made
    the run after it 1.3 to 1.9 times slower)."""
    shutil.rmtree(path, ignore_errors=True)
    os.sync()
    settle()


def rotated(hosts, r):
    """The hosts in the order of run r: each one first in turn."""
    k = r % len(hosts)
    return hosts[k:] + hosts[:k]


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, job, ours, peer_name, peer, target=None):
        """A row of ours against a peer; `target`: the ratio ours/peer must not exceed."""
        self.rows.append((job, ours, peer_name, peer, target))
        print(f"  {job}: ours {ours:.3f} s, {peer_name} {peer:.3f} s, ratio {ours / peer:.2f}", flush=True)

    def note(self, text):
        self.notes.append(text)
        print(f"  {text}", flush=True)

    def show(self):
        print()
        print(f"| {'job':<60} | {'ours':>8} | {'peer':<40} | {'peer time':>9} | {'ratio':>5} | {'target':<14} |")
        print(f"|{'-' * 62}|{'-' * 10}|{'-' * 42}|{'-' * 11}|{'-' * 7}|{'-' * 16}|")
        for job, ours, peer_name, peer, target in self.rows:
            ratio = ours / peer
            verdict = "-" if target is None else (f"<= {target:.2f} met" if ratio <= target else f"<= {target:.2f} MISSED")
            print(f"| {job:<60} | {ours:>6.3f} s | {peer_name:<40} | {peer:>7.3f} s | {ratio:>5.2f} | {verdict:<14} |")
        for n in self.notes:
            print(n)


def many_files_row(table, work, install, label, folder_name, names, runs, with_xargs, hosts, target, memory_bound=None):
    """One row of many files: our transfers against eight `curl -K` (and `xargs -P8 curl`), the
    two alternating run by run (each of our hosts in turn)."""
    version = folder_name
    base = f"{BASE}/game/{folder_name}"
    urls = [f"{base}/{n}" for n in names]
    out = os.path.join(work, "curl-out")
    configs = curl_configs(work, urls, out)
    null_configs = curl_configs(work, urls, None, "-null")
    ours_t = {name: [] for name, _ in hosts}
    peaks = {name: [] for name, _ in hosts}
    curl_t, null_t, xargs_t = [], [], []
    last = None
    for r in range(runs):
        # Each side's files go before the next side runs (see fresh).
        os.makedirs(out)
        curl_t.append(curl_k(configs))
        fresh(out)
        null_t.append(curl_k(null_configs))
        if with_xargs:
            os.makedirs(out)
            xargs_t.append(xargs_curl(urls, out))
            fresh(out)
        for name, host in rotated(hosts, r):
            transfers, last, _, peak = run_download(work, version, install, base, host=host)
            fresh(os.path.join(install, version))
            ours_t[name].append(transfers)
            peaks[name].append(peak)
    for name, _ in hosts:
        tag = f" [{name}]" if name else ""
        ours = statistics.median(ours_t[name])
        print(f"  {label}{tag}: our transfers " + ", ".join(f"{t:.3f}" for t in ours_t[name]) + "; curl -K " +
              ", ".join(f"{t:.3f}" for t in curl_t) + "; into /dev/null " + ", ".join(f"{t:.3f}" for t in null_t) + (("; xargs curl " + ", ".join(f"{t:.3f}" for t in xargs_t)) if with_xargs else "") +
              f"; our last text '{last[1]}'")
        table.add(f"download {label}{tag} (transfers, without the 1 s pause)", ours,
                  f"{CURL_PROCESSES} x curl -K reusing connections", statistics.median(curl_t), target)
        table.add(f"download {label}{tag} (transfers, without the 1 s pause)", ours,
                  "the same into /dev/null (what the server gives)", statistics.median(null_t))
        if with_xargs:
            table.add(f"download {label}{tag} (transfers, without the 1 s pause)", ours,
                      "xargs -P8 -n1 curl (a process a file)", statistics.median(xargs_t))
        if memory_bound is not None:
            worst = max(peaks[name])
            table.note(f"peak memory of our {label}{tag} run: {worst:.1f} MiB at most over {len(peaks[name])} runs "
                       f"(median {statistics.median(peaks[name]):.1f} MiB); target < {memory_bound} MiB: "
                       f"{'met' if worst < memory_bound else 'MISSED'}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--big-mib", type=int, default=2048)
    ap.add_argument("--small", type=int, default=1000, help="number of 1 MiB files")
    ap.add_argument("--tiny", type=int, default=20000, help="number of 16 KiB files")
    ap.add_argument("--runs", type=int, default=5, help="alternating runs of each side per row")
    ap.add_argument("--rows", default="big,small,tiny,reuse")
    ap.add_argument("--with-xargs", action="store_true", help="add the xargs -P8 curl row (slow)")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--hosts", default="", help="NAME=PATH,...: pellwick-host builds to time side by side")
    a = ap.parse_args()
    hosts = [tuple(h.split("=", 1)) for h in a.hosts.split(",") if h] or [("", HOST)]
    rows = set(a.rows.split(","))
    work = tempfile.mkdtemp(prefix="pw-dl-bench-")
    os.chmod(work, 0o755)  # nginx workers run as an unprivileged user
    www = os.path.join(work, "www")
    os.makedirs(os.path.join(www, "builds"))
    with open(os.path.join(www, "builds", "DeDor.u"), "wb") as f:
        f.write(b"component")
    with open(os.path.join(www, "builds", "DeDor.u.blake3"), "w") as f:
        f.write(b3(os.path.join(www, "builds", "DeDor.u")) + "\n")
    big = os.path.join(www, "game", "big")
    os.makedirs(big)
    if rows & {"big", "reuse"}:
        make_file(os.path.join(big, "big.bin"), a.big_mib)
        write_manifest(www, "big", big, ["big.bin"])
        write_manifest(www, "big2", big, ["big.bin"])
    sets = {}
    for row, count, size in (("small", a.small, 1 << 20), ("tiny", a.tiny, 16 << 10)):
        if row not in rows:
            continue
        folder = os.path.join(www, "game", row)
        os.makedirs(folder)
        names = [f"f{i:05d}.bin" for i in range(count)]
        for n in names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(os.urandom(size))
        write_manifest(www, row, folder, names)
        sets[row] = names
    # A terminated benchmark still stops its nginx and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    table = Table()
    print(f"load average at the start: {' '.join(f'{x:.2f}' for x in os.getloadavg())} on {os.cpu_count()} cores")
    try:
        start_nginx(work, www)
        time.sleep(0.5)
        install = os.path.join(work, "install")
        if "big" in rows:
            sh("cat", os.path.join(big, "big.bin"), stdout=subprocess.DEVNULL)  # warm the page cache
            curl_t, null_t, aria_t = [], [], []
            placed_t = {name: [] for name, _ in hosts}
            last = None
            peer_dir = os.path.join(work, "peer")
            for r in range(a.runs):
                # curl, ours, aria2c, in turn each run; each side's file goes before the next
                # side runs (see fresh).
                os.makedirs(peer_dir)
                curl_t.append(timed("curl", "-s", "-o", os.path.join(peer_dir, "big.bin"), f"{BASE}/game/big/big.bin"))
                fresh(peer_dir)
                null_t.append(timed("curl", "-s", "-o", os.devnull, f"{BASE}/game/big/big.bin"))
                for name, host in rotated(hosts, r):
                    _, last, placed, _ = run_download(work, "big", install, f"{BASE}/game/big",
                                                      watch=os.path.join(install, "big", "big.bin"), host=host)
                    fresh(os.path.join(install, "big"))
                    placed_t[name].append(placed)
                os.makedirs(peer_dir)
                aria_t.append(timed("aria2c", "-q", "-d", peer_dir, "-o", "big.bin", f"{BASE}/game/big/big.bin"))
                fresh(peer_dir)
            for name, _ in hosts:
                tag = f" [{name}]" if name else ""
                print(f"  one {a.big_mib} MiB file{tag}: curl -o " + ", ".join(f"{t:.2f}" for t in curl_t) +
                      "; into /dev/null " + ", ".join(f"{t:.2f}" for t in null_t) +
                      "; start_download until in place " + ", ".join(f"{t:.2f}" for t in placed_t[name]) +
                      "; aria2c " + ", ".join(f"{t:.2f}" for t in aria_t) + f"; our last text '{last[1]}'")
                table.add(f"download one {a.big_mib} MiB file{tag} (checked, in place)", statistics.median(placed_t[name]),
                          "curl -o", statistics.median(curl_t), 0.40)
                worst = max(o / c for o, c in zip(placed_t[name], curl_t))
                table.note(f"one {a.big_mib} MiB file{tag}: the worst run's ratio to the curl -o of its round {worst:.2f}; "
                           f"target <= 0.40 in every run: {'met' if worst <= 0.40 else 'MISSED'}")
                table.add(f"download one {a.big_mib} MiB file{tag} (checked, in place)", statistics.median(placed_t[name]),
                          "curl -o /dev/null (what the server gives)", statistics.median(null_t))
                table.add(f"download one {a.big_mib} MiB file{tag} (checked, in place)", statistics.median(placed_t[name]),
                          "aria2c (its defaults)", statistics.median(aria_t))
        if "small" in rows:
            many_files_row(table, work, install, f"{a.small:,} x 1 MiB", "small", sets["small"], a.runs, a.with_xargs, hosts,
                           0.60)
        if "tiny" in rows:
            many_files_row(table, work, install, f"{a.tiny:,} x 16 KiB", "tiny", sets["tiny"], a.runs, False, hosts,
                           0.75, memory_bound=64)
        table.show()
        print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())} on {os.cpu_count()} cores")
        if "reuse" in rows:
            if not os.path.exists(os.path.join(install, "big", "big.bin")):
                run_download(work, "big", install, f"{BASE}/game/big")
            before = served_bytes(work)
            transfers, last, _, _ = run_download(work, "big2", install, f"{BASE}/game/big")
            after = served_bytes(work)
            donor = os.stat(os.path.join(install, "big", "big.bin"))
            reused = os.stat(os.path.join(install, "big2", "big.bin"))
            print(f"\nreuse of the {a.big_mib} MiB version: {transfers:.2f} s; game-file bytes served "
                  f"{after - before - 2 * len(b'component')} (manifest and component records aside); "
                  f"hard link: {donor.st_ino == reused.st_ino} (links {reused.st_nlink}); '{last[1]}'")
    finally:
        if os.path.exists(os.path.join(work, "nginx.pid")):
            subprocess.run(["nginx", "-c", os.path.join(work, "nginx.conf"), "-s", "stop"], check=False)
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
