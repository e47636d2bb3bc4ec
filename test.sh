#!/usr/bin/env bash
# Builds and runs every test. Starts its own X server and window manager
# when none is there, for the tests that use real windows.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-packages.sh
cmake --preset ci >/dev/null
cmake --build --preset ci

started=()
cleanup() { for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    started+=($!)
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    openbox >/dev/null 2>&1 &
    started+=($!)
fi
ctest --preset ci
