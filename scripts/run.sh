#!/usr/bin/env bash
# Installs what is missing, builds and starts the launcher. Without API_BASE_URL (in the
# environment or a .env file) it first starts the project's local fake backend and update server.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ROOT"

install_packages
npm_deps
# Its own tree, a build as players get it (scripts/test.sh builds and tests build/, a build made
# for the tests).
build_tree build-run -DPW_TEST_OVERRIDES=OFF
export PW_BUILD_DIR="$ROOT/build-run"

if [ -x "$PW_BUILD_DIR/bin/pellwick" ]; then
  exec "$ROOT/scripts/start-launcher.sh" "$@"
fi
log "the window is not built yet; starting the headless host (JSON lines on standard input)"
exec "$PW_BUILD_DIR/bin/pellwick-host"
