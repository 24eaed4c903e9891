#!/usr/bin/env bash
# The layer check on this checkout's sources, and on a copy of them with one planted include,
# link or reading of a test hook at a time: each one against the rules fails the check with the
# file and the fault named, and what the rules allow passes.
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

# verdict STATUS NAME RC: one line for a case that held (STATUS 0) or did not, with the check's
# output under a failed one.
verdict() {
  if [ "$1" -eq 0 ]; then
    echo "ok - $2"
  else
    echo "not ok - $2 (exit $3)"
    sed 's/^/    /' "$tmp/out"
    failures=$((failures + 1))
  fi
}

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
  verdict $? "$name" $rc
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
plant "the charset converters are the platform's" support/planted.cpp '#include <iconv.h>' \
  ": only platform/ includes a POSIX header"
plant "the platform includes <iconv.h>" platform/planted.cpp '#include <iconv.h>' pass
plant "a file of the files layer includes no POSIX header" files/planted.cpp \
  '# include <fcntl.h>' ": only platform/ includes a POSIX header"
plant "nor does the download's transfer, with no exception left" files/download_sink.cpp '#include <fcntl.h>' \
  ": only platform/ includes a POSIX header"
plant "the platform includes POSIX headers" platform/planted.cpp '#include <sys/stat.h>' pass
plant "standard C++ headers are no POSIX headers" config/planted.cpp '#include <csignal>' pass
plant "only the platform reads /proc" online/planted.cpp 'const char* p = "/proc/self/exe";' \
  "only platform/ reads /proc"
plant "a folder outside the layers is refused" extra/planted.hpp '' \
  "folder extra/ has no place in the layers"
plant "a subsystem includes another one's public header" online/planted.cpp '#include "files/component.hpp"' pass
plant "the composition includes every layer" shell/planted.cpp '#include "files/download.hpp"' pass
plant "the platform includes the toolkit" platform/planted.cpp '#include <webkit2/webkit2.h>' pass
plant "a test hook is not read past test_override" platform/planted.cpp \
  'const char* s = std::getenv("PELLWICK_DIALOG_SCRIPT");' ": a test hook is read only through platform::test_override"
plant "nor outside the platform" shell/planted.cpp 'auto k = env_or("PELLWICK_UPDATER_PUBKEY", "");' \
  ": a test hook is read only through platform::test_override"
plant "a subsystem does not make folders itself" files/planted.cpp 'fs::create_directories(dir, ec);' \
  ": only platform/ touches files (platform/dir.hpp, platform/file_io.hpp)"
plant "a subsystem does not open a file stream" config/planted.cpp 'std::ifstream in(path);' \
  ": only platform/ touches files (platform/dir.hpp, platform/file_io.hpp)"
plant "the composition does not ask whether a file exists" shell/planted.cpp 'if (std::filesystem::exists(p)) {}' \
  ": only platform/ touches files (platform/dir.hpp, platform/file_io.hpp)"
plant "a path is formed anywhere" files/planted.cpp 'auto p = (fs::path(a) / "b").lexically_normal();' pass
plant "platform/ touches files" platform/planted.cpp 'fs::create_directories(dir, ec);' pass
plant "a test hook read through test_override" platform/planted.cpp 'auto log = test_override("PELLWICK_OPEN_LOG");' pass
plant "a comment may name a test hook" platform/planted.cpp '// "PELLWICK_DIALOG_LOG": where the dialogs go' pass

# plant_link NAME FILE TEXT WANT: appends TEXT (CMake) to FILE below the copy of src/, runs the
# check and puts the file back. WANT is "pass", or what the check must print after "src/FILE: ".
plant_link() {
  local name="$1" file="$2" text="$3" want="$4" rc
  cp "$tmp/src/$file" "$tmp/saved"
  printf '%s\n' "$text" >>"$tmp/src/$file"
  bash "$CHECK" "$tmp/src" >"$tmp/out" 2>&1
  rc=$?
  cp "$tmp/saved" "$tmp/src/$file"
  if [ "$want" = pass ]; then
    [ $rc -eq 0 ]
  else
    [ $rc -eq 1 ] && grep -qF "src/$file: $want" "$tmp/out" && grep -qF "links against the layers" "$tmp/out"
  fi
  verdict $? "$name" $rc
}

plant_link "files may not link config back" files/CMakeLists.txt \
  'target_link_libraries(pellwick_files PUBLIC pellwick_config)' \
  "a link cycle: pellwick_config -> pellwick_files -> pellwick_config"
plant_link "a link call over two lines with a comment" files/CMakeLists.txt \
  $'target_link_libraries(pellwick_files # the queue\n  PRIVATE pellwick_online)' \
  "a link cycle: pellwick_files -> pellwick_online -> pellwick_files"
plant_link "a link back through a library of another file is a cycle too" catalog/CMakeLists.txt \
  $'target_link_libraries(pellwick_catalog PUBLIC pellwick_online)\ntarget_link_libraries(pellwick_online PUBLIC pellwick_catalog)' \
  "a link cycle: pellwick_catalog -> pellwick_online -> pellwick_catalog"
plant_link "a cycle through three libraries" files/CMakeLists.txt \
  $'target_link_libraries(pellwick_files PUBLIC pellwick_catalog)\ntarget_link_libraries(pellwick_catalog PUBLIC pellwick_online)' \
  "a link cycle: pellwick_catalog -> pellwick_online -> pellwick_files -> pellwick_catalog"
plant_link "the core may not link a subsystem" core/CMakeLists.txt \
  'target_link_libraries(pellwick_core PUBLIC pellwick_files)' \
  "pellwick_core may not link pellwick_files (a layer above it)"
plant_link "the window layer may not link the composition" platform/CMakeLists.txt \
  'target_link_libraries(pellwick_window PRIVATE pellwick_shell)' \
  "pellwick_window may not link pellwick_shell (a layer above it)"
plant_link "a commented-out link is no link" files/CMakeLists.txt \
  '# target_link_libraries(pellwick_files PUBLIC pellwick_config)' pass
plant_link "one subsystem links another one way" catalog/CMakeLists.txt \
  'target_link_libraries(pellwick_catalog PUBLIC pellwick_online)' pass
plant_link "outside libraries and the executables are not judged" shell/CMakeLists.txt \
  'target_link_libraries(pellwick-host PRIVATE pellwick_shell CURL::libcurl)' pass

[ "$failures" -eq 0 ] || { echo "$failures layer-check case(s) failed"; exit 1; }
