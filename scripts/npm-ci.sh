#!/usr/bin/env bash
# npm-ci.sh DIR: installs DIR's npm packages exactly as its package-lock.json says (npm ci), and
# does nothing when they already are.
set -euo pipefail
dir="$1"
stamp="$dir/node_modules/.pw-lock.sha256"
want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
printf '== installing the npm packages of %s from its lock file (npm ci)\n' "${dir#"$(cd "$(dirname "$0")/.." && pwd)"/}" >&2
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
mkdir -p "$dir/node_modules"
printf "%s\n" "$want" >"$stamp"
