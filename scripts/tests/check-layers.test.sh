#!/usr/bin/env bash
# The layer check on this checkout's sources, and on a copy of them with one planted include at a
# time: each include against the layers fails the check with the file and the include named, and
# what the layers allow passes.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CHECK="$HERE/../check-layers.sh"
failures=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

if bash "$CHECK" >"$tmp/out" 2>&1; then
  echo "ok - the sources keep to the layers"
else
  echo "not ok - the sources keep to the layers"
  sed 's/^/    /' "$tmp/out"
  failures=$((failures + 1))
fi

cp -r "$HERE/../../src" "$tmp/src"

# plant NAME FILE LINE WANT: adds FILE (below the copy of src/) holding LINE after "#pragma once"
# and runs the check. WANT is "pass", or what the check must print about the file: a text that
# begins with ":" follows "src/FILE:2: LINE" (an include), any other follows "src/FILE: ".
plant() {
  local name="$1" file="$2" line="$3" want="$4" rc
  mkdir -p "$(dirname "$tmp/src/$file")"
  printf '#pragma once\n%s\n' "$line" >"$tmp/src/$file"
  bash "$CHECK" "$tmp/src" >"$tmp/out" 2>&1
  rc=$?
  rm -f "$tmp/src/$file"
  if [ "$want" = pass ]; then
    [ $rc -eq 0 ]
  elif [ "${want:0:1}" = : ]; then
    [ $rc -eq 1 ] && grep -qF "src/$file:2: $line$want" "$tmp/out"
  else
    [ $rc -eq 1 ] && grep -qF "src/$file: $want" "$tmp/out"
  fi
  if [ $? -eq 0 ]; then
    echo "ok - $name"
  else
    echo "not ok - $name (exit $rc)"
    sed 's/^/    /' "$tmp/out"
    failures=$((failures + 1))
  fi
}

plant "the window layer may not include the composition" platform/planted.cpp '#include "shell/dispatcher.hpp"' \
  ": platform/ may not include shell/ (a layer above it)"
plant "support may not include the core" support/planted.hpp '#include "core/app.hpp"' \
  ": support/ may not include core/ (a layer above it)"
plant "the core may not include a subsystem" core/planted.hpp '#include "config/settings.hpp"' \
  ": core/ may not include config/ (a layer above it)"
plant "a subsystem may not include the composition" catalog/planted.cpp '#  include <shell/app.hpp>' \
  ": catalog/ may not include shell/ (a layer above it)"
plant "a subsystem may not include another one's internals" files/planted.cpp '#include "config/settings_file.hpp"' \
  ": files/ may include of config/ only its public headers"
plant "only the platform includes the toolkit" catalog/planted.cpp '#include <gtk/gtk.h>' \
  ": only platform/ includes GTK, GLib, WebKit or inotify"
plant "only the platform includes inotify" files/planted.cpp '#include <sys/inotify.h>' \
  ": only platform/ includes GTK, GLib, WebKit or inotify"
for header in fcntl.h unistd.h sys/stat.h sys/socket.h pthread.h dirent.h poll.h signal.h spawn.h; do
  plant "only the platform includes <$header>" config/planted.cpp "#include <$header>" \
    ": only platform/ includes a POSIX header"
done
plant "support includes no POSIX header either" support/planted.hpp '#include <unistd.h>' \
  ": only platform/ includes a POSIX header"
plant "a file of the files layer not on the pending list includes no POSIX header" files/planted.cpp \
  '# include <fcntl.h>' ": only platform/ includes a POSIX header"
plant "a file on the pending list still may" files/digest.cpp '#include <fcntl.h>' pass
plant "the platform includes POSIX headers" platform/planted.cpp '#include <sys/stat.h>' pass
plant "standard C++ headers are no POSIX headers" config/planted.cpp '#include <csignal>' pass
plant "only the platform reads /proc" online/planted.cpp 'const char* p = "/proc/self/exe";' \
  "only platform/ reads /proc"
plant "a folder outside the layers is refused" extra/planted.hpp '' \
  "folder extra/ has no place in the layers"
plant "a subsystem includes another one's public header" online/planted.cpp '#include "files/component.hpp"' pass
plant "the composition includes every layer" shell/planted.cpp '#include "files/download.hpp"' pass
plant "the platform includes the toolkit" platform/planted.cpp '#include <webkit2/webkit2.h>' pass

[ "$failures" -eq 0 ] || { echo "$failures layer-check case(s) failed"; exit 1; }
