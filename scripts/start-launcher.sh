#!/usr/bin/env bash
# Starts the built launcher. Without API_BASE_URL (in the environment or a .env file in the
# working folder or a parent) it first starts the project's fake backend on the built-in default
# address and the fake update server, both as a playable demo, and points the launcher's update
# settings at the latter. Without a display it runs under a private Xvfb and keeps a screenshot
# of the window up to date. The launcher's home folder (its settings, web storage and default
# game folder) is a private one, build-run/run/home, unless PW_RUN_HOME names another
# (PW_RUN_HOME="$HOME" for the real one).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD="${PW_BUILD_DIR:-$ROOT/build-run}"  # the tree scripts/run.sh builds
PELLWICK="$BUILD/bin/pellwick"
[ -x "$PELLWICK" ] || { log "$PELLWICK is not built (scripts/run.sh builds it)"; exit 1; }

pids=()
demo=0
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

env_file_sets_api_url() {
  local d="$PWD"
  while :; do
    if [ -f "$d/.env" ]; then grep -Eq '^\s*(export\s+)?API_BASE_URL\s*=' "$d/.env"; return; fi
    [ "$d" = "/" ] && return 1
    d="$(dirname "$d")"
  done
}

port_busy() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

wait_port() {
  local i
  for i in $(seq 1 100); do port_busy "$1" "$2" && return 0; sleep 0.1; done
  return 1
}

if [ -z "${API_BASE_URL+x}" ] && ! env_file_sets_api_url; then
  host="$(sed -n 's/^PW_DEFAULT_API_HOST:STRING=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)"
  host="${host:-127.0.0.1}"
  "$ROOT/scripts/npm-ci.sh" "$ROOT/tools"
  if port_busy "$host" 8080; then
    log "something already listens on $host:8080; using it as the backend"
  else
    node "$ROOT/tools/fake-backend.mjs" --host "$host" --port 8080 &
    pids+=($!)
    demo=1
    wait_port "$host" 8080 || { log "the fake backend did not start"; exit 1; }
  fi
  updates_port="${PW_FAKE_UPDATES_PORT:-8443}"
  if ! port_busy 127.0.0.1 "$updates_port"; then
    node "$ROOT/tools/fake-update-server.mjs" --host 127.0.0.1 --port "$updates_port" &
    pids+=($!)
    wait_port 127.0.0.1 "$updates_port" || { log "the fake update server did not start"; exit 1; }
  fi
  export PELLWICK_UPDATE_URL="${PELLWICK_UPDATE_URL:-http://127.0.0.1:$updates_port}"
  export PELLWICK_LAUNCHER_UPDATE_HOST="${PELLWICK_LAUNCHER_UPDATE_HOST:-http://127.0.0.1:$updates_port}"
  log "backend: http://$host:8080/api (fake), update server: $PELLWICK_UPDATE_URL (fake)"
fi

run_home="${PW_RUN_HOME:-$BUILD/run/home}"
if [ "$run_home" != "${HOME:-}" ]; then
  mkdir -p "$run_home"
  run_home="$(cd "$run_home" && pwd)"
  # The display's authority stays the user's.
  if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then export XAUTHORITY="$HOME/.Xauthority"; fi
  export HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" XDG_DATA_HOME="$run_home/.local/share" \
    XDG_CACHE_HOME="$run_home/.cache"
fi
log "home folder of the launcher: $HOME (settings, web storage, the game under Games/Pellwick)"
log "log file: $BUILD/bin/launcher_error.log"
if ((demo)); then
  log "the demo: sign in with any name and password, Manage Files -> Download, then Join Queue"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$PELLWICK" "$@"
  exit $?
fi

# No display: a private X server, and a screenshot of the window every few seconds.
shots="${PW_SCREENSHOT_DIR:-$BUILD/run}"
mkdir -p "$shots"
shot="$shots/launcher.png"
dfile="$shots/xvfb-display"
rm -f "$dfile"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dfile" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$dfile" ] && break; sleep 0.1; done
dnum="$(tr -d '[:space:]' <"$dfile")"
[ -n "$dnum" ] || { log "Xvfb did not start"; exit 1; }
export DISPLAY=":$dnum" NO_AT_BRIDGE=1
log "no display: running under Xvfb on $DISPLAY"
"$PELLWICK" "$@" &
app=$!
pids+=("$app")
first=1
while kill -0 "$app" 2>/dev/null; do
  sleep 3
  win="$(xwininfo -root -tree 2>/dev/null | awk '/"Pellwick Launcher"/ {print $1; exit}')"
  if [ -n "$win" ] && import -window "$win" "$shot.tmp.png" 2>/dev/null; then
    mv -f "$shot.tmp.png" "$shot"
    if ((first)); then log "screenshot of the window (refreshed every 3 s): $shot"; first=0; fi
  fi
done
wait "$app"
