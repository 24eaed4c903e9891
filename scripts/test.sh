#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ROOT"

log "set-up checks with stand-in package tools"
bash "$ROOT/scripts/tests/install-packages.test.sh"
install_packages
npm_deps

log "layers of the native code"
bash "$ROOT/scripts/check-layers.sh"
bash "$ROOT/scripts/tests/check-layers.test.sh"

# The tree the suites test is a build made for the tests: the end-to-end suite signs launcher
# updates with keys it makes and hands the launcher their public key (PELLWICK_UPDATER_PUBKEY).
# scripts/run.sh builds its own tree, build-run, without that.
log "build"
build_tree build -DPW_TEST_OVERRIDES=ON
log "unit and integration tests"
(cd build && ctest --output-on-failure --parallel "$PW_JOBS" --timeout 300)

log "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# A plain build: the unit tests check there that the test-only overrides are not read.
build_tree build-asan -DPW_SANITIZE=ON -DPW_WINDOW=OFF -DPW_TEST_OVERRIDES=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$PW_JOBS" --timeout 600 -LE noasan)

if [ -f "$ROOT/fuzz/CMakeLists.txt" ]; then
  log "fuzz targets (libFuzzer, fixed time)"
  build_tree build-fuzz -DPW_FUZZ=ON -DBUILD_TESTING=OFF -DPW_WINDOW=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  for f in "$ROOT"/build-fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    log "$name"
    # New inputs go to the build folder; the seeds in fuzz/corpus/<target>/ are only read.
    work="$ROOT/build-fuzz/corpus-$name"
    mkdir -p "$work"
    corpora=("$work")
    [ -d "$ROOT/fuzz/corpus/$name" ] && corpora+=("$ROOT/fuzz/corpus/$name")
    if ! "$f" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=2048 \
        -artifact_prefix="$ROOT/build-fuzz/$name-" "${corpora[@]}" >"$ROOT/build-fuzz/$name.log" 2>&1; then
      tail -n 60 "$ROOT/build-fuzz/$name.log" >&2
      log "$name failed; the failing input is build-fuzz/$name-*"
      exit 1
    fi
    tail -n 3 "$ROOT/build-fuzz/$name.log"
  done
fi

if [ -f "$ROOT/tests/e2e/run.sh" ]; then
  log "end-to-end tests in the real window"
  bash "$ROOT/tests/e2e/run.sh"
fi
log "all suites passed"
