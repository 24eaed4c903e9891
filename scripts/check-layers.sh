#!/usr/bin/env bash
# Keeps the native code's layers. Each folder of src/ includes only what lies below it:
#
#   shell/     the composition (start-up, command table, dispatcher, host, the window's main):
#              may include everything; nothing else includes it
#   config/ presets/ files/ online/ catalog/
#              the subsystems: core/, platform/, support/ and their own folder; of another
#              subsystem only the public headers listed in ALLOWED below
#   core/      application handle, managed states, the log, the task runtime: platform/, support/
#   platform/  support/
#   support/   nothing of the project
#
# Outside platform/ nothing includes GTK, GLib, WebKit or inotify, or names /proc, and nothing
# includes a POSIX header (fcntl.h, unistd.h, sys/..., pthread.h, dirent.h, poll.h, signal.h,
# spawn.h and the like): the platform services live behind the interfaces of platform/. The files
# in POSIX_PENDING below still include one until their move to those interfaces; the list only
# shrinks.
#
#   scripts/check-layers.sh [SRC]   (SRC: the source folder, default src/ of this checkout)
#
# Prints one line per offending include ("file:line: #include ...: why") and exits 1 when there
# is any.
set -euo pipefail
SRC="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src}"

# The public headers through which one subsystem uses another: "FOLDER HEADER".
ALLOWED=(
  "config files/digest.hpp"
  "config presets/input.hpp"
  "presets config/settings.hpp"
  "presets config/ini.hpp"
  "presets config/keybindings.hpp"
  "files config/settings.hpp"
  "online config/settings.hpp"
  "online files/component.hpp"
  "online files/paths.hpp"
  "online files/settings_read.hpp"
)

# Files that still include a POSIX header: "FOLDER/FILE" below SRC.
POSIX_PENDING=(
  core/states.cpp
  files/cache.cpp
  files/check.cpp
  files/component.cpp
  files/digest.cpp
  files/download_finish.cpp
  files/download_local.cpp
  files/download_sink.cpp
  files/download_transfer.cpp
  files/download_tree.cpp
  files/verify.cpp
)

# Every source file below SRC as "./FILE:0:", then one line per #include and per mention of /proc
# ("./FILE:LINE:TEXT"), judged in one pass.
list_includes() {
  cd "$SRC"
  local files=(-type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \))
  find . "${files[@]}" -printf '%p:0:\n' | sort
  find . "${files[@]}" -print0 | sort -z |
    xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]|"/proc' || true
}

if ! list_includes | awk -v allowed="${ALLOWED[*]}" -v pending="${POSIX_PENDING[*]}" '
  BEGIN {
    m = split(pending, p, " ")
    for (i = 1; i <= m; i++) posix_pending[p[i]] = 1
    posix = "^(fcntl|unistd|pthread|dirent|poll|signal|spawn|termios|pwd|grp|dlfcn|netdb|syslog|sched|semaphore|glob|fnmatch|libgen|utime|ftw|wordexp|strings|aio|mqueue|regex|(sys|netinet|arpa)/.*)[.]h$"
    split("support platform core config presets files online catalog shell", names, " ")
    split("0 1 2 3 3 3 3 3 4", ranks, " ")
    for (i in names) rank[names[i]] = ranks[i]
    n = split(allowed, a, " ")
    for (i = 1; i < n; i += 2) ok[a[i] " " a[i + 1]] = 1
    bad = 0
  }
  function report(where, why) { print where ": " why > "/dev/stderr"; bad = 1 }
  {
    # ./FOLDER/FILE:LINE:TEXT
    file = $0; sub(/^\.\//, "", file)
    text = file; sub(/^[^:]*:[0-9]+:/, "", text)
    loc = file; sub(/:[^:]*:.*$/, "", loc)
    line = file; sub(/^[^:]*:/, "", line); sub(/:.*$/, "", line)
    from = loc; if (index(from, "/") == 0) next
    sub(/\/.*/, "", from)
    if (!(from in rank)) {
      if (!(loc in unknown)) report("src/" loc, "folder " from "/ has no place in the layers (add it to scripts/check-layers.sh)")
      unknown[loc] = 1
      next
    }
    if (line == 0) next
    if (text !~ /^[ \t]*#[ \t]*include/) {
      if (from != "platform" && !(loc in proc)) report("src/" loc, "only platform/ reads /proc")
      proc[loc] = 1
      next
    }
    stmt = text; sub(/^[ \t]+/, "", stmt)
    where = "src/" loc ":" line ": " stmt
    target = text; sub(/^[^<"]*[<"]/, "", target); sub(/[">].*$/, "", target)
    if (from != "platform" && target ~ /^(gtk|gdk|glib|gio|gobject|webkit2|jsc|libsoup)(\/|-|\.h$)|^sys\/inotify\.h$/) {
      report(where, "only platform/ includes GTK, GLib, WebKit or inotify")
      next
    }
    if (from != "platform" && target ~ posix && !(loc in posix_pending)) {
      report(where, "only platform/ includes a POSIX header (use an interface of platform/)")
      next
    }
    if (index(target, "/") == 0) next
    to = target; sub(/\/.*/, "", to)
    if (!(to in rank) || to == from) next
    if (rank[to] > rank[from]) report(where, from "/ may not include " to "/ (a layer above it)")
    else if (rank[to] == 3 && rank[from] == 3 && !((from " " target) in ok))
      report(where, from "/ may include of " to "/ only its public headers (the list in scripts/check-layers.sh)")
  }
  END { exit bad }'; then
  echo "check-layers: includes against the layers (see the top of scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: every include keeps to the layers"
