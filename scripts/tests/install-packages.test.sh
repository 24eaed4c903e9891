#!/usr/bin/env bash
# The set-up step on machines where the Debian packages are missing, with stand-in dpkg-query and
# apt-get on PATH: the install is asked for and the script goes on; a failed install stops with
# the names of the packages; nothing is installed when everything is there.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
LIB="$HERE/../lib.sh"
mapfile -t WANTED < <(grep -v '^\s*#' "$HERE/../packages.txt" | grep -v '^\s*$')
failures=0

# stand-ins DIR KNOWN APT_STATUS: dpkg-query knows the packages listed in the file KNOWN (the
# real one prints nothing for the others and exits 1 when any name is unknown); apt-get records
# its arguments in DIR/apt.log and exits with APT_STATUS for "install".
stand_ins() {
  local dir="$1" known="$2" status="$3"
  mkdir -p "$dir/bin"
  cat >"$dir/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
rc=0
for a in "\$@"; do
  case "\$a" in -*) continue ;; esac
  if grep -qxF "\$a" "$known"; then printf '%s install ok installed\n' "\$a"
  else echo "dpkg-query: no packages found matching \$a" >&2; rc=1; fi
done
exit \$rc
STUB
  cat >"$dir/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$dir/apt.log"
if [ "\$1" = install ] || [[ " \$* " == *" install "* ]]; then
  [ "$status" -eq 0 ] || echo "E: Unable to locate package something" >&2
  exit $status
fi
exit 0
STUB
  cat >"$dir/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
  chmod +x "$dir/bin/"*
  : >"$dir/apt.log"
}

# run_setup DIR: runs install_packages as the scripts do, then prints "went on".
run_setup() {
  PATH="$1/bin:$PATH" bash -c 'source "$0"; install_packages; echo "went on"' "$LIB" >"$1/out" 2>&1
}

check() {
  if eval "$2"; then echo "ok - $1"; else echo "not ok - $1"; sed 's/^/    /' "$dir/out" "$dir/apt.log"; failures=$((failures + 1)); fi
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# None of the packages installed.
dir="$tmp/none"; : >"$tmp/known-none"
stand_ins "$dir" "$tmp/known-none" 0
run_setup "$dir"; rc=$?
check "nothing installed: the script goes on" '[ $rc -eq 0 ] && grep -qx "went on" "$dir/out"'
check "nothing installed: apt-get installs every listed package" \
  'line="$(grep -E "(^| )install " "$dir/apt.log")" && for p in "${WANTED[@]}"; do [[ " $line " == *" $p "* ]] || exit 1; done'
check "nothing installed: says what it installs" 'grep -q "installing ${#WANTED[@]} Debian packages: ${WANTED[0]}" "$dir/out"'

# Some installed: only the rest is asked for.
dir="$tmp/some"; printf '%s\n' "${WANTED[@]:0:3}" >"$tmp/known-some"
stand_ins "$dir" "$tmp/known-some" 0
run_setup "$dir"; rc=$?
check "some installed: the script goes on" '[ $rc -eq 0 ] && grep -qx "went on" "$dir/out"'
check "some installed: those are not asked for again" \
  'line="$(grep -E "(^| )install " "$dir/apt.log")" && for p in "${WANTED[@]:0:3}"; do [[ " $line " != *" $p "* ]] || exit 1; done && [[ " $line " == *" ${WANTED[3]} "* ]]'

# Everything installed: apt-get is never run.
dir="$tmp/all"; printf '%s\n' "${WANTED[@]}" >"$tmp/known-all"
stand_ins "$dir" "$tmp/known-all" 0
run_setup "$dir"; rc=$?
check "all installed: no apt-get run, the script goes on" '[ $rc -eq 0 ] && [ ! -s "$dir/apt.log" ] && grep -qx "went on" "$dir/out"'

# The install fails: a clear stop naming the packages.
dir="$tmp/fails"
stand_ins "$dir" "$tmp/known-none" 100
run_setup "$dir"; rc=$?
check "failed install: stops with status 1" '[ $rc -eq 1 ] && ! grep -qx "went on" "$dir/out"'
check "failed install: names the packages and shows apt-get's words" \
  'grep -q "could not install the Debian packages: .*${WANTED[-1]}" "$dir/out" && grep -q "Unable to locate package" "$dir/out"'

[ "$failures" -eq 0 ] || { echo "$failures set-up checks failed"; exit 1; }
echo "set-up checks passed"
