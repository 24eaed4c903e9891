#!/usr/bin/env bash
# Keeps the native code's layers. Each folder of src/ includes only what lies below it:
#
#   shell/     the composition (start-up, command table, dispatcher, host, the window's main):
#              may include everything; nothing else includes it
#   config/ files/ online/ catalog/
#              the subsystems: core/, platform/, support/ and their own folder; of another
#              subsystem only the public headers listed in ALLOWED below
#   core/      application handle, managed states (the settings record), the log, the task
#              runtime: platform/, support/
#   platform/  support/
#   support/   nothing of the project
#
# Outside platform/ nothing includes GTK, GLib, WebKit or inotify, or names /proc, and nothing
# includes a POSIX header (fcntl.h, unistd.h, sys/..., pthread.h, dirent.h, poll.h, signal.h,
# spawn.h, iconv.h and the like): the platform services live behind the interfaces of platform/.
#
# Outside platform/ no file is touched but through platform/'s functions (which refuse to run on
# the threads that only hand work on): std::filesystem there only forms paths, and no stream or
# C call opens a file (FILE_WORK below).
#
# The test hooks' variables (TEST_HOOKS below) are read only through platform::test_override,
# which reads nothing in a build given to players: a line that names one in quotes calls it.
#
#   scripts/check-layers.sh [SRC]   (SRC: the source folder, default src/ of this checkout)
#
# The libraries link the same way: each pellwick_FOLDER library (pellwick_window counts as
# platform/) links none of a layer above it, and no chain of links among them comes back to where
# it began, so a subsystem that uses another is never used by it in turn. The links are read
# from the target_link_libraries calls of the CMakeLists.txt files below SRC.
#
# Prints one line per offending include ("file:line: #include ...: why") or link ("file: why")
# and exits 1 when there is any.
set -euo pipefail
SRC="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src}"

# The public headers through which one subsystem uses another: "FOLDER HEADER".
ALLOWED=(
  "config files/digest.hpp"
  "online files/component.hpp"
  "online files/paths.hpp"
  "online files/settings_read.hpp"
)

# The variables only a build made for the tests reads.
TEST_HOOKS='PELLWICK_(UPDATER_PUBKEY|DIALOG_SCRIPT|DIALOG_LOG|OPEN_LOG)'

# What touches the disk: the std::filesystem calls that do (of a path alone: parent_path,
# lexically_normal and the like are fine; current_path tells the working folder), and the file
# streams and the C calls that open a file.
FILE_WORK='((std::filesystem|fs)::(exists|is_directory|is_regular_file|is_symlink|is_empty|is_fifo|is_other|status|symlink_status|create_directory|create_directories|create_hard_link|create_symlink|create_directory_symlink|copy|copy_file|copy_symlink|directory_iterator|recursive_directory_iterator|remove|remove_all|rename|resize_file|file_size|hard_link_count|last_write_time|permissions|read_symlink|canonical|weakly_canonical|equivalent|space|temp_directory_path)|std::(i|o)?fstream|(std::|::)?fopen)\b'

# Every source file below SRC as "./FILE:0:", then one line per #include and per mention of /proc
# ("./FILE:LINE:TEXT"), judged in one pass.
list_includes() {
  cd "$SRC"
  local files=(-type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \))
  find . "${files[@]}" -printf '%p:0:\n' | sort
  find . "${files[@]}" -print0 | sort -z |
    xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]|"/proc' || true
}

# One line per link between two of the project's libraries: "FILE FROM TO" (FILE below SRC).
list_links() {
  cd "$SRC"
  find . -name CMakeLists.txt -print0 | sort -z | xargs -0 -r awk '
    FNR == 1 { call = "" }
    { sub(/#.*/, "") }
    call == "" && /target_link_libraries[ \t]*\(/ { call = $0; sub(/.*target_link_libraries[ \t]*\(/, "", call); call = call " " }
    call != "" && !/target_link_libraries[ \t]*\(/ { call = call $0 " " }
    call != "" && /\)/ {
      sub(/\).*/, "", call)
      n = split(call, w, /[ \t]+/)
      from = ""
      for (i = 1; i <= n; i++) {
        if (w[i] == "") continue
        if (from == "") { from = w[i]; continue }
        if (from ~ /^pellwick_[a-z]+$/ && w[i] ~ /^pellwick_[a-z]+$/) print FILENAME, from, w[i]
      }
      call = ""
    }'
}

links_bad=0
if ! list_links | awk '
  BEGIN {
    split("support platform window core config files online catalog shell", names, " ")
    split("0 1 1 2 3 3 3 3 4", ranks, " ")
    for (i in names) rank["pellwick_" names[i]] = ranks[i]
    bad = 0
  }
  function report(where, why) { print where ": " why > "/dev/stderr"; bad = 1 }
  {
    file = $1; sub(/^\.\//, "", file)
    if (!(($2 " " $3) in edge)) { edge[$2 " " $3] = "src/" file; out[$2] = out[$2] " " $3 }
    node[$2] = 1; node[$3] = 1
  }
  # Depth-first from each library; a library met again on the current path closes a cycle. The
  # cycle is named from its first library by name, once, on every file that holds one of its links.
  function visit(lib, path,   n, i, k, j, from, first, next_lib, t, c, name, files) {
    state[lib] = 1
    n = split(out[lib], t, " ")
    for (i = 1; i <= n; i++) {
      next_lib = t[i]
      if (state[next_lib] == 0) { visit(next_lib, path " " next_lib); continue }
      if (state[next_lib] == 2) continue
      # The cycle is c[from..k], closed by the link c[k] -> c[from].
      k = split(path, c, " ")
      for (from = 1; c[from] != next_lib; from++) ;
      first = from
      for (j = from; j <= k; j++) if (c[j] < c[first]) first = j
      name = c[first]
      for (j = first + 1; j <= k; j++) name = name " -> " c[j]
      for (j = from; j <= first; j++) name = name " -> " c[j]
      if (name in seen) continue
      seen[name] = 1
      files = ""
      for (j = from; j <= k; j++) files = files " " edge[c[j] " " (j < k ? c[j + 1] : c[from])]
      delete where
      n2 = split(files, fl, " ")
      for (j = 1; j <= n2; j++) if (!(fl[j] in where)) { where[fl[j]] = 1; report(fl[j], "a link cycle: " name) }
    }
    state[lib] = 2
  }
  END {
    for (e in edge) {
      split(e, p, " ")
      if ((p[1] in rank) && (p[2] in rank) && rank[p[2]] > rank[p[1]])
        report(edge[e], p[1] " may not link " p[2] " (a layer above it)")
    }
    # In order of name, so that a cycle is always found and named the same way.
    m = 0
    for (lib in node) order[++m] = lib
    for (i = 2; i <= m; i++) for (j = i; j > 1 && order[j] < order[j - 1]; j--) { t = order[j]; order[j] = order[j - 1]; order[j - 1] = t }
    for (i = 1; i <= m; i++) if (state[order[i]] == 0) visit(order[i], order[i])
    exit bad
  }'; then
  links_bad=1
fi

if ! list_includes | awk -v allowed="${ALLOWED[*]}" '
  BEGIN {
    posix = "^(fcntl|unistd|pthread|dirent|poll|signal|spawn|termios|pwd|grp|dlfcn|netdb|syslog|sched|semaphore|glob|fnmatch|libgen|utime|ftw|wordexp|strings|aio|mqueue|regex|iconv|(sys|netinet|arpa)/.*)[.]h$"
    split("support platform core config files online catalog shell", names, " ")
    split("0 1 2 3 3 3 3 4", ranks, " ")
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
    if (from != "platform" && target ~ posix) {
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
# report_lines WHY [ALLOWED]: reads grep's "./FILE:LINE:TEXT" lines and prints each that is no
# comment and does not match the awk pattern ALLOWED as "src/FILE:LINE: TEXT: WHY"; fails when
# it printed any.
report_lines() {
  awk -v why="$1" -v allowed="${2:-}" '
  BEGIN { bad = 0 }
  {
    file = $0; sub(/^\.\//, "", file)
    text = file; sub(/^[^:]*:[0-9]+:/, "", text)
    loc = file; sub(/:[0-9]+:.*$/, "", loc)
    line = file; sub(/^[^:]*:/, "", line); sub(/:.*$/, "", line)
    if (text ~ /^[ \t]*\/\//) next
    if (allowed != "" && text ~ allowed) next
    stmt = text; sub(/^[ \t]+/, "", stmt)
    print "src/" loc ":" line ": " stmt ": " why > "/dev/stderr"
    bad = 1
  }
  END { exit bad }'
}

# Lines that name a test hook's variable in quotes without reading it through test_override.
hooks_bad=0
if ! (cd "$SRC" && find . -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) -print0 | sort -z |
  xargs -0 -r grep -nHE "\"$TEST_HOOKS\"" || true) |
  report_lines "a test hook is read only through platform::test_override" "test_override\\(\"$TEST_HOOKS\"\\)"; then
  hooks_bad=1
fi

# Lines outside platform/ that touch a file themselves.
files_bad=0
if ! (cd "$SRC" && find . -path ./platform -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) -print0 |
  sort -z | xargs -0 -r grep -nHE "$FILE_WORK" || true) |
  report_lines "only platform/ touches files (platform/dir.hpp, platform/file_io.hpp)"; then
  files_bad=1
fi

if ((files_bad)); then
  echo "check-layers: file work outside platform/ (see the top of scripts/check-layers.sh)" >&2
  exit 1
fi
if ((hooks_bad)); then
  echo "check-layers: test hooks read outside platform::test_override (see the top of scripts/check-layers.sh)" >&2
  exit 1
fi
if ((links_bad)); then
  echo "check-layers: links against the layers (see the top of scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: every include and every link keeps to the layers, file work to platform/, and the test hooks to the builds for the tests"
