#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ROOT"

install_packages
npm_deps

log "build"
build_tree build
log "unit and integration tests"
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 300)

log "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build_tree build-asan -DPW_SANITIZE=ON -DPW_WINDOW=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -LE noasan)

if [ -f "$ROOT/fuzz/CMakeLists.txt" ]; then
  log "fuzz targets (libFuzzer, fixed time)"
  build_tree build-fuzz -DPW_FUZZ=ON -DBUILD_TESTING=OFF -DPW_WINDOW=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  for f in "$ROOT"/build-fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    log "$(basename "$f")"
    corpus="$ROOT/fuzz/corpus/$(basename "$f")"
    mkdir -p "$ROOT/build-fuzz/corpus-$(basename "$f")"
    "$f" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=2048 \
      "$ROOT/build-fuzz/corpus-$(basename "$f")" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -n 3
  done
fi

if [ -f "$ROOT/tests/e2e/run.sh" ]; then
  log "end-to-end tests in the real window"
  bash "$ROOT/tests/e2e/run.sh"
fi
log "all suites passed"
