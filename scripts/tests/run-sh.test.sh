#!/usr/bin/env bash
# scripts/run.sh on a machine that has none of scripts/packages.txt, on a copy of the scripts
# with stand-in package tools, npm, cmake and launcher: it installs the packages and the npm
# packages a player's build needs, says so before the quiet steps, configures build-run/ without
# the tests, and starts the launcher with a private home folder; the second run installs and
# configures nothing; PW_RUN_HOME chooses the home folder.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SCRIPTS="$HERE/.."
failures=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mapfile -t WANTED < <(grep -v '^\s*#' "$SCRIPTS/packages.txt" | grep -v '^\s*$')

root="$tmp/root"
mkdir -p "$root/scripts" "$root/ui" "$root/tools" "$root/tests/e2e" "$tmp/bin" "$tmp/home"
cp "$SCRIPTS/run.sh" "$SCRIPTS/start-launcher.sh" "$SCRIPTS/lib.sh" "$SCRIPTS/npm-ci.sh" "$SCRIPTS/packages.txt" "$root/scripts/"
for d in ui tools tests/e2e; do echo "{\"lock\": \"$d\"}" >"$root/$d/package-lock.json"; done
T="$tmp/bin"
: >"$T/installed"

# dpkg-query knows what the stand-in apt-get installed; npm, cmake and the launcher record what
# they are asked; a build leaves a launcher that records its home folders and arguments.
cat >"$T/dpkg-query" <<STUB
#!/usr/bin/env bash
rc=0
for a in "\$@"; do
  case "\$a" in -*) continue ;; esac
  if grep -qxF "\$a" "$T/installed"; then printf '%s install ok installed\n' "\$a"; else rc=1; fi
done
exit \$rc
STUB
cat >"$T/apt-get" <<STUB
#!/usr/bin/env bash
echo "apt-get \$*" >>"$T/calls"
if [ "\$1" = install ]; then for a in "\$@"; do case "\$a" in -*|install) ;; *) echo "\$a" >>"$T/installed" ;; esac; done; fi
STUB
cat >"$T/npm" <<STUB
#!/usr/bin/env bash
echo "npm \$* in \${PWD#$root/}" >>"$T/calls"
STUB
cat >"$T/node" <<'STUB'
#!/usr/bin/env bash
exit 0
STUB
cat >"$T/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$T/calls"
for a in "\$@"; do case "\$a" in */build-run) dir="\$a" ;; esac; done
[ "\$1" = -S ] && mkdir -p "\$dir" && : >"\$dir/build.ninja"
if [ "\$1" = --build ]; then
  mkdir -p "\$dir/bin"
  cat >"\$dir/bin/pellwick" <<'GAME'
#!/usr/bin/env bash
printf 'HOME=%s\nXDG_CONFIG_HOME=%s\nXDG_DATA_HOME=%s\nXDG_CACHE_HOME=%s\nargs=%s\n' "\$HOME" "\${XDG_CONFIG_HOME:-}" \
  "\${XDG_DATA_HOME:-}" "\${XDG_CACHE_HOME:-}" "\$*" >"$T/launcher"
GAME
  chmod +x "\$dir/bin/pellwick"
fi
STUB
chmod +x "$T"/*

check() {
  if (eval "$2"); then echo "ok - $1"; else
    echo "not ok - $1"
    sed 's/^/    out: /' "$tmp/out"
    sed 's/^/    calls: /' "$T/calls" 2>/dev/null
    sed 's/^/    launcher: /' "$T/launcher" 2>/dev/null
    failures=$((failures + 1))
  fi
}
called() { grep -q -- "$1" "$T/calls"; }
said_before_build() { sed '/^== building build-run/q' "$tmp/out" | grep -q -- "$1"; }

# A machine without a display for the window is run directly: a display and a backend are named
# so that neither Xvfb nor the fake servers start.
run_sh() {
  : >"$T/calls"
  rm -f "$T/launcher"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME PATH="$T:$PATH" HOME="$tmp/home" DISPLAY=:99 \
    API_BASE_URL=http://127.0.0.1:9/api "$@" bash "$root/scripts/run.sh" --flag >"$tmp/out" 2>&1 </dev/null
  rc=$?
}

run_sh
check "first run: status 0" '[ $rc -eq 0 ]'
check "first run: apt-get installs every listed package" \
  'line="$(grep "^apt-get install" "$T/calls")" && for p in "${WANTED[@]}"; do [[ " $line " == *" $p "* ]] || exit 1; done'
check "first run: the npm packages of the page and the tools, not of the end-to-end suite" \
  'called "npm ci .* in ui$" && called "npm ci .* in tools$" && ! called "in tests/e2e$"'
check "first run: build-run/ is configured without the tests and the test-only overrides" \
  'called "^cmake -S $root -B $root/build-run -G Ninja -DPW_TEST_OVERRIDES=OFF -DBUILD_TESTING=OFF$"'
check "first run: says what it does before the build" \
  'said_before_build "installing ${#WANTED[@]} Debian packages" && said_before_build "installing the npm packages of ui" &&
   said_before_build "configuring build-run/" && said_before_build "first run: "'
check "first run: the launcher starts with the arguments, in a private home folder" \
  'grep -qx "args=--flag" "$T/launcher" && grep -qx "HOME=$root/build-run/run/home" "$T/launcher" &&
   grep -qx "XDG_CONFIG_HOME=$root/build-run/run/home/.config" "$T/launcher" &&
   grep -qx "XDG_DATA_HOME=$root/build-run/run/home/.local/share" "$T/launcher"'
check "first run: says where the home folder and the log file are" \
  'grep -q "home folder of the launcher: $root/build-run/run/home" "$tmp/out" && grep -q "log file: $root/build-run/bin/launcher_error.log" "$tmp/out"'
check "first run: the real home folder is left alone" '[ -z "$(ls -A "$tmp/home")" ]'

run_sh
check "second run: installs nothing, configures no new tree" \
  '[ $rc -eq 0 ] && ! called "^apt-get" && ! called "^npm" && ! called " -G Ninja" && ! grep -qE "first run|configuring" "$tmp/out" && called "^cmake --build"'

run_sh PW_RUN_HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/cfg"
check "PW_RUN_HOME as the real home: the launcher gets it and its own folders" \
  'grep -qx "HOME=$tmp/home" "$T/launcher" && grep -qx "XDG_CONFIG_HOME=$tmp/home/cfg" "$T/launcher" && grep -qx "XDG_DATA_HOME=" "$T/launcher"'

[ "$failures" -eq 0 ] || { echo "$failures checks of scripts/run.sh failed"; exit 1; }
echo "checks of scripts/run.sh passed"
