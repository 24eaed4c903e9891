#!/usr/bin/env bash
# End-to-end suite: the built launcher in a real window under a private Xvfb, driven through
# WebKitWebDriver against the fake backend and update server (tools/). Screenshots go to
# tests/e2e/artifacts/ (or the folder PW_E2E_ARTIFACTS names, so two runs can go at once).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${PW_BUILD_DIR:-$ROOT/build}"
# Arguments: test files to run (demo or demo.test.mjs; all of them when none is named) and
# options for Node's test runner (such as --test-name-pattern=PATTERN).
files=()
node_args=()
for a in "$@"; do
  case "$a" in
    -*) node_args+=("$a") ;;
    *)
      f="${a#./}"
      f="${f%.test.mjs}.test.mjs"
      [ -f "$HERE/$f" ] || { echo "tests/e2e: no test file $f in tests/e2e" >&2; exit 2; }
      files+=("./$f") ;;
  esac
done
if [ ! -x "$BUILD/bin/pellwick" ]; then
  echo "tests/e2e: $BUILD/bin/pellwick is not built" >&2
  exit 1
fi
# The updater tests hand the launcher a public key of their own, which only a build made for the
# tests reads.
if ! grep -qx 'PW_TEST_OVERRIDES:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "tests/e2e: $BUILD is not a build made for the tests; configure it with -DPW_TEST_OVERRIDES=ON" >&2
  echo "(scripts/test.sh does)" >&2
  exit 1
fi
"$ROOT/scripts/npm-ci.sh" "$ROOT/tools"
"$ROOT/scripts/npm-ci.sh" "$HERE"
"$ROOT/scripts/npm-ci.sh" "$ROOT/ui"
artifacts="${PW_E2E_ARTIFACTS:-$HERE/artifacts}"
rm -rf "$artifacts"
mkdir -p "$artifacts"
export PW_E2E_ARTIFACTS="$artifacts"
cd "$HERE"
export PW_BUILD_DIR="$BUILD"
((${#files[@]})) || files=(./*.test.mjs)
# Each session's home, game folder and launcher copy go into one folder for this run, removed when
# the run passes and kept for a look when it fails, so repeated runs do not fill the disk.
run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/pellwick-e2e-run-XXXXXX")"
export TMPDIR="$run_tmp"
rc=0
timeout 1500 node --test --test-concurrency=1 --test-reporter=spec "${node_args[@]}" "${files[@]}" || rc=$?
if ((rc == 0)); then
  rm -rf "$run_tmp"
else
  echo "tests/e2e: the homes and folders of this run are kept in $run_tmp" >&2
fi
exit "$rc"
