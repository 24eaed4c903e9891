#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suites: every step, or the steps named.
# scripts/test.sh --help lists the steps and options.
usage() {
  cat <<'EOF'
Usage: scripts/test.sh [STEP...] [--match PATTERN]

Installs what is missing, builds, and runs the project's test suites. Without a step it runs
every step, in this order; with steps, only those (still in this order).

Steps:
  --setup        the set-up checks (scripts/run.sh and this script against stand-ins for the
                 package tools and the build), then installs whatever Debian or npm package
                 is missing
  --layers       the layers of the native code (scripts/check-layers.sh and its checks)
  --ctest        builds build/ and runs the unit and integration tests (ctest)
  --sanitizers   builds build-asan/ and runs the unit tests under AddressSanitizer and
                 UndefinedBehaviorSanitizer
  --fuzz         builds build-fuzz/ and runs each fuzz target for FUZZ_SECONDS seconds (30)
  --e2e          builds build/ and runs the end-to-end tests in the real window under Xvfb

Options:
  --match PATTERN  runs only the tests whose names match PATTERN: ctest -R PATTERN in --ctest
                   and --sanitizers (names like Launch.MissingGameFailsAtOnce), Node's
                   --test-name-pattern=PATTERN in --e2e. Without a step: --ctest and --e2e.
  -h, --help       prints this text and runs nothing

Environment: PW_JOBS (parallel build and test jobs; default one per core), FUZZ_SECONDS.
Ctrl-C stops the run at once in every step.
EOF
}

ALL_STEPS=(setup layers ctest sanitizers fuzz e2e)
steps=()
match=""
match_set=0
while (($#)); do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --setup | --layers | --ctest | --sanitizers | --fuzz | --e2e) steps+=("${1#--}") ;;
    --match=*) match="${1#--match=}"; match_set=1 ;;
    --match)
      if (($# < 2)); then echo "scripts/test.sh: --match needs a pattern" >&2; exit 2; fi
      match="$2"; match_set=1; shift ;;
    *)
      echo "scripts/test.sh: unknown option: $1" >&2
      echo "scripts/test.sh --help lists the steps and options." >&2
      exit 2 ;;
  esac
  shift
done
if ((match_set)) && [ -z "$match" ]; then echo "scripts/test.sh: --match needs a pattern" >&2; exit 2; fi
if ((${#steps[@]} == 0)); then
  if ((match_set)); then steps=(ctest e2e); else steps=("${ALL_STEPS[@]}"); fi
fi
wants() { [[ " ${steps[*]} " == *" $1 "* ]]; }

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ROOT"

# Each command of a step runs as a job of its own process group (job control), so that Ctrl-C
# ends the whole of it at once, whatever it does with the signal itself: the commands never see
# the terminal's Ctrl-C; this script does and ends them.
set -m
current=""
# Whether a process of the group, other than one that has ended and is not yet reaped, runs.
group_alive() {
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v g="$1" '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " "); if (f[3] == g && f[1] != "Z") { found = 1; exit } }
      END { exit !found }'
}
# Ends the running command's group: asked to end, then killed what is left after 3 s.
stop_current() {
  [ -n "$current" ] || return 0
  local pg="$current" i
  current=""
  set +m  # no job report of its end
  kill -TERM -- "-$pg" 2>/dev/null || return 0
  for i in $(seq 1 30); do
    group_alive "$pg" || break
    sleep 0.1
  done
  kill -KILL -- "-$pg" 2>/dev/null || true
  wait "$pg" 2>/dev/null || true
}
on_interrupt() {
  trap - INT TERM
  stop_current
  log "interrupted"
  exit 130
}
trap on_interrupt INT TERM
trap stop_current EXIT

# run CMD...: runs one command of a step and returns its status.
run() {
  "$@" </dev/null &
  current=$!
  local rc=0
  wait "$current" || rc=$?
  current=""
  return "$rc"
}

deps_done=0
deps() {
  ((deps_done)) && return 0
  run bash -c 'source "$0"; install_packages; npm_deps' "$ROOT/scripts/lib.sh"
  deps_done=1
}

step_setup() {
  log "set-up checks with stand-in package tools and builds"
  run bash "$ROOT/scripts/tests/install-packages.test.sh"
  run bash "$ROOT/scripts/tests/run-sh.test.sh"
  run bash "$ROOT/scripts/tests/test-sh.test.sh"
  deps
}

step_layers() {
  log "layers of the native code"
  run bash "$ROOT/scripts/check-layers.sh"
  run bash "$ROOT/scripts/tests/check-layers.test.sh"
}

# The tree the suites test is a build made for the tests: the end-to-end suite signs launcher
# updates with keys it makes and hands the launcher their public key (PELLWICK_UPDATER_PUBKEY).
# scripts/run.sh builds its own tree, build-run, without that.
built_test_tree=0
build_test_tree() {
  ((built_test_tree)) && return 0
  deps
  run bash -c 'source "$0"; build_tree build -DPW_TEST_OVERRIDES=ON' "$ROOT/scripts/lib.sh"
  built_test_tree=1
}

match_args=()
[ -n "$match" ] && match_args=(-R "$match")

step_ctest() {
  build_test_tree
  log "unit and integration tests"
  run ctest --test-dir build --output-on-failure --parallel "$PW_JOBS" --timeout 300 "${match_args[@]}"
}

step_sanitizers() {
  deps
  log "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # A plain build: the unit tests check there that the test-only overrides are not read.
  run bash -c 'source "$0"; build_tree build-asan -DPW_SANITIZE=ON -DPW_WINDOW=OFF -DPW_TEST_OVERRIDES=OFF' "$ROOT/scripts/lib.sh"
  run env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --parallel "$PW_JOBS" --timeout 600 -LE noasan "${match_args[@]}"
}

step_fuzz() {
  [ -f "$ROOT/fuzz/CMakeLists.txt" ] || return 0
  deps
  log "fuzz targets (libFuzzer, fixed time)"
  run bash -c 'source "$0"; build_tree build-fuzz -DPW_FUZZ=ON -DBUILD_TESTING=OFF -DPW_WINDOW=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++' "$ROOT/scripts/lib.sh"
  local f name work corpora
  for f in "$ROOT"/build-fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    log "$name"
    # New inputs go to the build folder; the seeds in fuzz/corpus/<target>/ are only read.
    work="$ROOT/build-fuzz/corpus-$name"
    mkdir -p "$work"
    corpora=("$work")
    [ -d "$ROOT/fuzz/corpus/$name" ] && corpora+=("$ROOT/fuzz/corpus/$name")
    if ! run "$f" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=2048 \
        -artifact_prefix="$ROOT/build-fuzz/$name-" "${corpora[@]}" >"$ROOT/build-fuzz/$name.log" 2>&1; then
      tail -n 60 "$ROOT/build-fuzz/$name.log" >&2
      log "$name failed; the failing input is build-fuzz/$name-*"
      exit 1
    fi
    tail -n 3 "$ROOT/build-fuzz/$name.log"
  done
}

step_e2e() {
  [ -f "$ROOT/tests/e2e/run.sh" ] || return 0
  build_test_tree
  log "end-to-end tests in the real window"
  local args=()
  [ -n "$match" ] && args=("--test-name-pattern=$match")
  run bash "$ROOT/tests/e2e/run.sh" "${args[@]}"
}

for s in "${ALL_STEPS[@]}"; do
  wants "$s" || continue
  started=$SECONDS
  "step_$s"
  log "$s: done in $((SECONDS - started)) s"
done
if ((${#steps[@]} == ${#ALL_STEPS[@]})); then log "all suites passed"; else log "passed: ${steps[*]}"; fi
