#!/usr/bin/env bash
# The README's picture of the three windows (docs/windows.png), taken from
# the real programs: the Server on the virtual parallel port with the port's
# view, and the Client, which has connected to the Server and sent it 5. All
# of it in an X server, window manager and network of its own. As root: the
# virtual port mounts a /dev of its own.
#
# usage: scripts/screenshot.sh [BUILD_DIR]
# BUILD_DIR defaults to build/run, which is built first (preset run); any
# other must hold Server, Client and the virtual port already.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "screenshot.sh: the virtual port needs root: sudo $0" >&2; exit 1; }
if [[ -z ${LPT_OWN_NETWORK:-} ]]; then
    scripts/install-packages.sh
    exec tests/support/with-own-network.sh "$0" "$@"
fi
build=${1:-build/run}
if [[ $build == build/run ]]; then
    [[ -f $build/build.ninja ]] || cmake --preset run >/dev/null
    cmake --build --preset run --target Server Client io lpt-virtual-port lpt-bind-dev lpt-port-view
fi
out=$PWD/docs/windows.png

work=$(mktemp -d /tmp/lpt-screenshot.XXXXXX)
started=()
cleanup() {
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3<>"$work/display" >"$work/x.log" 2>&1 &
started+=($!)
read -r -t 30 number <"$work/display" || { cat "$work/x.log"; exit 1; } >&2
export DISPLAY=:$number
unset WAYLAND_DISPLAY
openbox >"$work/openbox.log" 2>&1 &
started+=($!)
until wmctrl -m >/dev/null 2>&1; do sleep 0.1; done

# Waits for the one visible window with this title and prints its id.
window() { timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }

"$build/io/virtual/virtual-port.sh" --log "$work/record.log" --view -- "$build/server/Server" \
    >"$work/server.log" 2>&1 &
started+=($!)
"$build/client/Client" >"$work/client.log" 2>&1 &
started+=($!)
server=$(window "Server LPT")
view=$(window "Virtueller Parallelport")
client=$(window "Client LPT")
# Laid out for two PCs, the windows would overlap on one screen.
xdotool windowmove "$server" 20 40 windowmove "$client" 20 180 windowmove "$view" 230 40

# As a user does it: the address, "IP Übernehmen", the code word, "Senden".
xdotool windowactivate --sync "$client"
xdotool mousemove --window "$client" 60 50 click --repeat 3 1 type --delay 20 127.0.0.1
xdotool mousemove --window "$client" 60 84 click 1
xdotool mousemove --window "$client" 60 138 click 1 type 5
xdotool mousemove --window "$client" 60 164 click 1
xdotool mousemove 1000 580
for ((try = 0; try < 100; try++)); do
    grep -q ' data [0-9]* 0x05$' "$work/record.log" && break
    sleep 0.1
done
grep -q ' data [0-9]* 0x05$' "$work/record.log" || { echo "the word did not reach the port" >&2; cat "$work"/*.log >&2; exit 1; }
# The view and the Server's field repaint after the write.
sleep 1

mkdir -p "$(dirname "$out")"
# The screen's black background around the windows goes.
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage -bordercolor black -border 12 "$out"
echo "written: $out ($(identify -format '%wx%h' "$out"))"
wmctrl -c "Client LPT"
wmctrl -c "Server LPT"
