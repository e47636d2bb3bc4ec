#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the programs, and
# starts the server (or, with "client", the client; with "virtual", the
# server on a virtual parallel port beside a live view of its data lines, as
# root). Both programs are windows: a display is needed.
#
# Builds into build/run (preset "run"): Server, Client and the port library,
# for "virtual" the virtual port and its view too; no tests. A later start
# with nothing changed neither installs nor configures nor compiles.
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
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "run.sh: $program opens a window and needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
    exit 1
fi
if ((virtual)) && [[ $(id -u) -ne 0 ]]; then
    echo "run.sh: the virtual port needs root (it mounts a /dev of its own): sudo $0 virtual" >&2
    exit 1
fi

scripts/install-packages.sh run
build=build/run
# The build files regenerate themselves when a CMakeLists.txt changes; only
# a first start, or changed presets, configure.
if [[ ! -f $build/build.ninja || CMakePresets.json -nt $build/CMakeCache.txt ]]; then
    cmake --preset run >/dev/null
fi
targets=(Server Client io)
((virtual)) && targets+=(lpt-virtual-port lpt-bind-dev lpt-port-view)
cmake --build --preset run --target "${targets[@]}"

if ((virtual)); then
    # The ports' record is only for the view beside the server: it goes when
    # they do.
    record=$(mktemp /tmp/lpt-virtual.XXXXXX.log)
    trap 'rm -f "$record"' EXIT
    status=0
    "$build/io/virtual/virtual-port.sh" --log "$record" --view -- "$build/server/Server" || status=$?
    exit $status
fi
exec "$build/${program,,}/$program"
