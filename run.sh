#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and starts the
# server (or, with "client", the client; with "virtual", the server on a
# virtual parallel port beside a live view of its data lines, as root).
set -euo pipefail
cd "$(dirname "$0")"
program=Server
virtual=0
case "${1:-server}" in
    server) program=Server ;;
    client) program=Client ;;
    virtual) virtual=1 ;;
    *) echo "usage: $0 [server|client|virtual]" >&2; exit 2 ;;
esac
scripts/install-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release
if ((virtual)); then
    exec build/release/io/virtual/virtual-port.sh --view -- build/release/server/Server
fi
exec "build/release/${program,,}/$program"
