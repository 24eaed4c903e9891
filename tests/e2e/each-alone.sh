#!/usr/bin/env bash
# Runs every end-to-end test alone, chosen by its exact name, one after the other, and says which
# failed: each must pass without the tests before it in its file. Arguments: the test files to
# take (stems, as tests/e2e/run.sh takes them; all of them when none is named). The output of each
# run goes to $TMPDIR/pellwick-e2e-alone/<file>-<n>.log; a line "PASS|FAIL <file> <name>" per test
# goes to standard output.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
files=()
for a in "$@"; do files+=("${a%.test.mjs}"); done
if ((${#files[@]} == 0)); then
  for f in "$HERE"/*.test.mjs; do
    f="${f##*/}"
    files+=("${f%.test.mjs}")
  done
fi
logs="${TMPDIR:-/tmp}/pellwick-e2e-alone"
failed=0
# The listing below loads each test file, which needs the suite's and the tools' packages.
ROOT="$(cd "$HERE/../.." && pwd)"
"$ROOT/scripts/npm-ci.sh" "$ROOT/tools"
"$ROOT/scripts/npm-ci.sh" "$HERE"
for stem in "${files[@]}"; do
  # The names of the file's tests as the runner knows them (a run that chooses none of them
  # starts nothing and lists them all as not matching), each as an anchored pattern of its text.
  mapfile -t patterns < <(cd "$HERE" && node --test --test-reporter=spec --test-name-pattern='^$.' "./$stem.test.mjs" 2>/dev/null |
    sed -n 's/^﹣ \(.*\) ([0-9.]*ms) # test name does not match pattern$/\1/p' |
    node -e 'for (const l of require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean)) console.log(`^${l.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&")}$`);')
  if ((${#patterns[@]} == 0)); then
    # A file that does not load lists no test: that is a failure, not a file with nothing to run.
    echo "FAIL $stem: no test could be listed (node --test ./$stem.test.mjs tells why)"
    failed=$((failed + 1))
    continue
  fi
  n=0
  for pattern in "${patterns[@]}"; do
    n=$((n + 1))
    mkdir -p "$logs"
    log="$logs/$stem-$n.log"
    if PW_E2E_ARTIFACTS="$logs/artifacts-$stem-$n" bash "$HERE/run.sh" "$stem" "--test-name-pattern=$pattern" >"$log" 2>&1 && grep -q '^ℹ pass 1$' "$log"; then
      echo "PASS $stem $pattern"
    else
      echo "FAIL $stem $pattern ($log)"
      failed=$((failed + 1))
    fi
  done
done
((failed == 0))
