#!/usr/bin/env bash
# Installs what is missing, builds what a player runs (the launcher and pellwick-host, no tests)
# and starts the launcher. Without API_BASE_URL (in the environment or a .env file) it first
# starts the project's local fake backend and update server, a playable demo.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ROOT"

log "checking the Debian packages (scripts/packages.txt) and the npm packages"
install_packages
npm_deps ui tools
# Its own tree, a build as players get it (scripts/test.sh builds and tests build/, a build made
# for the tests).
if [ ! -f "$ROOT/build-run/build.ninja" ]; then
  log "first run: building build-run/ takes about 7 minutes with 4 jobs; later runs take seconds"
fi
build_tree build-run -DPW_TEST_OVERRIDES=OFF -DBUILD_TESTING=OFF
export PW_BUILD_DIR="$ROOT/build-run"

if [ -x "$PW_BUILD_DIR/bin/pellwick" ]; then
  exec "$ROOT/scripts/start-launcher.sh" "$@"
fi
log "the window is not built yet; starting the headless host (JSON lines on standard input)"
exec "$PW_BUILD_DIR/bin/pellwick-host"
