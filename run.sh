#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and starts the
# server (or, with "client", the client).
set -euo pipefail
cd "$(dirname "$0")"
program=Server
case "${1:-server}" in
    server) program=Server ;;
    client) program=Client ;;
    *) echo "usage: $0 [server|client]" >&2; exit 2 ;;
esac
scripts/install-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec "build/release/${program,,}/$program"
