#!/usr/bin/env bash
# scripts/test.sh as a tool, on a copy of the scripts whose steps are stand-ins (cmake, ctest and
# the step scripts record their arguments): --help answers at once and runs nothing, an option
# runs its step alone, --match reaches ctest and Node's test runner, a failing step stops the
# run, and Ctrl-C typed in a terminal ends every step at once, also one that ignores it.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SCRIPTS="$HERE/.."
failures=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A stand-in command: records "NAME ARGS" in $T/calls, then hangs (ignoring SIGINT, its pid and
# its child's in $T/hung) when HANG names it and its arguments contain HANG_ARG, or exits with
# the status FAIL_<NAME> gives (0 when unset).
stand_in() {
  local file="$1" name="$2"
  mkdir -p "$(dirname "$file")"
  cat >"$file" <<STUB
#!/usr/bin/env bash
echo "$name \$*" >>"\$T/calls"
if [ "\${HANG:-}" = "$name" ] && [[ " \$* " == *"\${HANG_ARG:-}"* ]]; then
  trap '' INT
  sleep 30 &
  echo "\$\$ \$!" >"\$T/hung"
  wait
fi
$( [ "$name" = cmake ] && cat <<'MAKE'
# A configure leaves a build.ninja; a build of build-fuzz gives one fuzz target.
for a in "$@"; do case "$a" in -B) next=1 ;; *) if [ "${next:-0}" = 1 ]; then mkdir -p "$a"; : >"$a/build.ninja"; next=0; fi ;; esac; done
if [ "$1" = --build ] && [[ "$2" == */build-fuzz ]]; then
  mkdir -p "$2/bin"; printf '#!/usr/bin/env bash\nexec "%s/fuzz-target" "$@"\n' "$T" >"$2/bin/fuzz_demo"; chmod +x "$2/bin/fuzz_demo"
fi
MAKE
)
exit "\${FAIL_${name//-/_}:-0}"
STUB
  chmod +x "$file"
}

# The copy: the real test.sh and lib.sh, stand-ins for what the steps run.
root="$tmp/root"
mkdir -p "$root/scripts/tests" "$root/fuzz" "$root/tests/e2e"
cp "$SCRIPTS/test.sh" "$SCRIPTS/lib.sh" "$SCRIPTS/npm-ci.sh" "$SCRIPTS/packages.txt" "$root/scripts/"
: >"$root/fuzz/CMakeLists.txt"
stand_in "$root/scripts/tests/install-packages.test.sh" setup-checks
stand_in "$root/scripts/tests/run-sh.test.sh" run-checks
stand_in "$root/scripts/tests/test-sh.test.sh" script-checks
stand_in "$root/scripts/check-layers.sh" check-layers
stand_in "$root/scripts/tests/check-layers.test.sh" layer-checks
stand_in "$root/tests/e2e/run.sh" e2e
for c in cmake ctest node npm fuzz-target; do stand_in "$tmp/bin/$c" "$c"; done
# Every listed package counts as installed.
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do case "$a" in -*) ;; *) echo "$a install ok installed" ;; esac; done
STUB
chmod +x "$tmp/bin/dpkg-query"
export T="$tmp/bin" PATH="$tmp/bin:$PATH" PW_JOBS=2 FUZZ_SECONDS=1

check() {
  if (eval "$2"); then echo "ok - $1"; else
    echo "not ok - $1"
    sed 's/^/    out: /' "$tmp/out"
    sed 's/^/    calls: /' "$T/calls" 2>/dev/null
    failures=$((failures + 1))
  fi
}
# Whether the process runs (one that ended and waits for its parent to reap it does not).
running() { [ -r "/proc/$1/stat" ] && ! sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'; }
called() { grep -q -- "$1" "$T/calls" 2>/dev/null; }
order() { cut -d' ' -f1 "$T/calls" | uniq | tr '\n' ' ' | sed 's/ $//'; }

# run_test ARGS...: runs the copy's test.sh; its status in $rc, its time in $took (ms).
run_test() {
  : >"$T/calls"
  local t0=$(date +%s%N)
  bash "$root/scripts/test.sh" "$@" >"$tmp/out" 2>&1 </dev/null
  rc=$?
  took=$((($(date +%s%N) - t0) / 1000000))
}

run_test --help
check "--help: status 0 within a second" '[ $rc -eq 0 ] && [ $took -lt 1000 ]'
check "--help: lists every step and option" \
  'for o in --setup --layers --ctest --sanitizers --fuzz --e2e --match --help; do grep -qE -- "^  (-h, )?$o( |$)" "$tmp/out" || exit 1; done'
check "--help: runs nothing" '[ ! -s "$T/calls" ]'

run_test --ctset
check "an unknown option: status 2, named, nothing run" '[ $rc -eq 2 ] && grep -q "unknown option: --ctset" "$tmp/out" && [ ! -s "$T/calls" ]'
run_test --ctest --match
check "--match without a pattern: status 2, nothing run" '[ $rc -eq 2 ] && grep -q "needs a pattern" "$tmp/out" && [ ! -s "$T/calls" ]'

run_test
check "no option: every step in order" \
  '[ $rc -eq 0 ] && [ "$(order)" = "setup-checks run-checks script-checks check-layers layer-checks cmake ctest cmake ctest cmake fuzz-target e2e" ]'
check "no option: the test tree is a build made for the tests, the sanitizer tree is not" \
  'called "cmake -S $root -B $root/build -G Ninja -DPW_TEST_OVERRIDES=ON" && called "cmake -S $root -B $root/build-asan -G Ninja -DPW_SANITIZE=ON -DPW_WINDOW=OFF -DPW_TEST_OVERRIDES=OFF"'
check "no option: ends saying all suites passed" 'tail -n 1 "$tmp/out" | grep -qx "== all suites passed"'

# One step alone: a table of the option, the stand-ins that run (in order).
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  run_test $args
  check "$args: runs only its step ($want)" '[ $rc -eq 0 ] && [ "$(order)" = "$want" ]'
done <<'CASES'
--setup|setup-checks run-checks script-checks
--layers|check-layers layer-checks
--ctest|cmake ctest
--sanitizers|cmake ctest
--fuzz|cmake fuzz-target
--e2e|cmake e2e
--e2e --layers|check-layers layer-checks cmake e2e
--match Launch|cmake ctest e2e
CASES

run_test --ctest --e2e --match 'Launch\.Miss'
check "--match reaches ctest as -R" 'called "ctest --test-dir build .* -R Launch\\\\.Miss$"'
check "--match reaches Node's test runner" 'called "e2e --test-name-pattern=Launch\\\\.Miss$"'
check "--ctest and --e2e build the test tree once" '[ "$(grep -c "^cmake --build" "$T/calls")" -eq 1 ]'
run_test --sanitizers --match=Watcher
check "--match=PATTERN reaches the sanitizer run" 'called "ctest --test-dir build-asan .* -LE noasan -R Watcher$"'

export FAIL_ctest=8
run_test
unset FAIL_ctest
check "a failing step stops the run with its status" '[ $rc -eq 8 ] && ! called "^e2e" && ! grep -q "all suites passed" "$tmp/out"'

# Ctrl-C typed into a terminal (script(1) gives the run one) while a step's command ignores it.
interrupt_in() {
  local step="$1" hang="$2" arg="${3:-}"
  : >"$T/calls"
  rm -f "$T/hung" "$tmp/keys"
  mkfifo "$tmp/keys"
  # The run starts with SIGINT at its default, as from an interactive shell (a job started with
  # & here would otherwise inherit it ignored).
  HANG="$hang" HANG_ARG="$arg" script -qfec "env --default-signal=INT bash '$root/scripts/test.sh' --$step" /dev/null \
    <"$tmp/keys" >"$tmp/out" 2>&1 &
  local term=$!
  exec 3>"$tmp/keys"
  local i
  for i in $(seq 1 100); do [ -s "$T/hung" ] && break; sleep 0.05; done
  local t0=$(date +%s%N)
  printf '\003' >&3
  wait "$term"
  rc=$?
  took=$((($(date +%s%N) - t0) / 1000000))
  exec 3>&-
  read -r hung_pids <"$T/hung" 2>/dev/null || hung_pids=""
}
while IFS='|' read -r step hang arg; do
  interrupt_in "$step" "$hang" "$arg"
  check "Ctrl-C in --$step: status 130 within two seconds" '[ -n "$hung_pids" ] && [ $rc -eq 130 ] && [ $took -lt 2000 ]'
  check "Ctrl-C in --$step: nothing of the step is left running" \
    '[ -n "$hung_pids" ] && for p in $hung_pids; do ! running "$p" || exit 1; done'
  for p in $hung_pids; do kill -KILL "$p" 2>/dev/null; done
done <<'CASES'
setup|setup-checks|
layers|layer-checks|
ctest|cmake|--build
ctest|ctest|
sanitizers|ctest|build-asan
fuzz|fuzz-target|
e2e|e2e|
CASES

[ "$failures" -eq 0 ] || { echo "$failures checks of scripts/test.sh failed"; exit 1; }
echo "checks of scripts/test.sh passed"
