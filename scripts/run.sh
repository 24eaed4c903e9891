#!/usr/bin/env bash
# Installs what is missing, builds and starts the launcher. Without API_BASE_URL (in the
# environment or a .env file) it first starts the project's local fake backend and update server.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ROOT"

install_packages
npm_deps
build_tree build

if [ -x "$ROOT/build/bin/pellwick" ]; then
  exec "$ROOT/scripts/start-launcher.sh" "$@"
fi
log "the window is not built yet; starting the headless host (JSON lines on standard input)"
exec "$ROOT/build/bin/pellwick-host"
