# Shared by scripts/run.sh and scripts/test.sh. Source it; it sets ROOT and defines helpers.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export DEBIAN_FRONTEND=noninteractive
# Parallel build and test jobs (all cores unless PW_JOBS says otherwise).
PW_JOBS="${PW_JOBS:-$(nproc)}"

log() { printf '== %s\n' "$*" >&2; }

# Installs whatever Debian package of scripts/packages.txt is missing (one dpkg query when none is).
# dpkg-query exits 1 when it knows none or only some of the names, so its status is not used: a
# package counts as present only when dpkg reports it "install ok installed".
install_packages() {
  local wanted missing=() installed p
  mapfile -t wanted < <(grep -v '^\s*#' "$ROOT/scripts/packages.txt" | grep -v '^\s*$')
  installed="$( (dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true) |
    awk '$2=="install" && $3=="ok" && $4=="installed" {print $1}')"
  for p in "${wanted[@]}"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing ${#missing[@]} Debian packages: ${missing[*]}"
    local sudo=() out
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    out="$(mktemp)"
    if ! { "${sudo[@]}" apt-get update -qq && \
        "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$out" 2>&1; then
      tail -n 20 "$out" >&2
      rm -f "$out"
      log "could not install the Debian packages: ${missing[*]}"
      exit 1
    fi
    rm -f "$out"
    log "installed: ${missing[*]}"
  fi
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    log "Node.js and npm are needed for the page; install them (Debian: nodejs npm)"
    exit 1
  fi
}

# Configures and builds one build folder: build_tree DIR [cmake options...]. A folder is
# configured once; the options given are applied again to one configured before, so a tree
# always has the settings its script asks for. PW_JOBS sets the parallel jobs (default:
# one per core).
build_tree() {
  local dir="$1"; shift
  if [ ! -f "$ROOT/$dir/build.ninja" ]; then
    log "configuring $dir/ (cmake, the first time only)"
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
  elif (($#)); then
    cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >/dev/null
  fi
  log "building $dir/ ($PW_JOBS parallel jobs)"
  cmake --build "$ROOT/$dir" --parallel "$PW_JOBS"
}

# Installs the npm packages of the page, the tools and the end-to-end suite (or of the folders
# named) from their lock files (npm ci), skipping each whose lock file has not changed since its
# last install.
npm_deps() {
  local d dirs=("$@")
  ((${#dirs[@]})) || dirs=(ui tools tests/e2e)
  for d in "${dirs[@]}"; do
    [ -f "$ROOT/$d/package-lock.json" ] && "$ROOT/scripts/npm-ci.sh" "$ROOT/$d"
  done
  return 0
}
