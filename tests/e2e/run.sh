#!/usr/bin/env bash
# End-to-end suite: the built launcher in a real window under a private Xvfb, driven through
# WebKitWebDriver against the fake backend and update server (tools/). Screenshots go to
# tests/e2e/artifacts/.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${PW_BUILD_DIR:-$ROOT/build}"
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
rm -rf "$HERE/artifacts"
mkdir -p "$HERE/artifacts"
cd "$HERE"
export PW_BUILD_DIR="$BUILD"
exec timeout 1500 node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs
