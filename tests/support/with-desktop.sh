#!/usr/bin/env bash
# Starts an X server of its own with a window manager (or a compositor and
# its Xwayland) and runs a command in it. Whatever it started ends with the
# command, whose status it returns.
#
# usage: with-desktop.sh [--dpi N] [--size WxH] DESKTOP -- COMMAND [ARG...]
#
# DESKTOP: openbox, xfwm4, mutter, kwin, metacity (each on Xvfb), weston
# (nested in Xvfb, the command on weston's Xwayland), or none (Xvfb alone).
# Also fluxbox, icewm (on Xvfb) and kwin-wayland (kwin_wayland nested in
# Xvfb, the command on its Xwayland).
# --dpi N puts Xft.dpi into the X server's resources (192: Qt draws at 2x)
# and grows the screen to match; --size sets the screen at 96 dpi
# (1280x800 unless given).
#
# The command gets DISPLAY, a session bus of its own in
# DBUS_SESSION_BUS_ADDRESS and, under weston (and kwin-wayland),
# WAYLAND_DISPLAY and XDG_RUNTIME_DIR. Nothing of the caller's own desktop reaches it or the
# window manager: no session manager, no Wayland display, no Qt platform.
set -uo pipefail

dpi=96 size=1280x800
while (($#)); do
    case $1 in
    --dpi) dpi=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "with-desktop.sh: unknown option $1" >&2; exit 2 ;;
    *) desktop=$1; shift ;;
    esac
done
if [[ -z ${desktop:-} || $# -eq 0 ]]; then
    echo "usage: with-desktop.sh [--dpi N] [--size WxH] openbox|xfwm4|mutter|kwin|metacity|weston|fluxbox|icewm|kwin-wayland|none -- COMMAND [ARG...]" >&2
    exit 2
fi
case $desktop in
openbox) window_manager=(openbox) ;;
xfwm4) window_manager=(xfwm4 --replace) ;;
mutter) window_manager=(mutter --x11 --replace) ;;
kwin) window_manager=(kwin_x11 --replace) ;;
metacity) window_manager=(metacity --replace) ;;
fluxbox) window_manager=(fluxbox) ;;
icewm) window_manager=(icewm) ;;
weston | kwin-wayland | none) window_manager=() ;;
*) echo "with-desktop.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac

unset SESSION_MANAGER WAYLAND_DISPLAY QT_QPA_PLATFORM XAUTHORITY DESKTOP_SESSION XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION

work=$(mktemp -d /tmp/lpt-desktop.XXXXXX)
started=()
command_pid=
cleanup() {
    local status=$? pid
    [[ -n $command_pid ]] && kill -TERM "$command_pid" 2>/dev/null
    # Each was started as the leader of a process group of its own, so
    # that what it started in turn (Xwayland, the bus's services) goes too.
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${started[i]}" 2>/dev/null
    done
    for pid in "${started[@]}"; do
        for _ in $(seq 50); do
            kill -0 -- "-$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
    echo "with-desktop.sh: $1" >&2
    local log
    for log in "$work"/*.log; do
        [[ -s $log ]] && { echo "---- ${log##*/}" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

# Polls for up to $1 seconds, while all that was started still runs.
wait_until() {
    local seconds=$1 pid
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        for pid in "${started[@]}"; do
            kill -0 "$pid" 2>/dev/null || return 1
        done
        sleep 0.1
    done
    return 1
}

start() {
    local log=$1
    shift
    setsid "$@" >>"$work/$log.log" 2>&1 &
    started+=($!)
}

if ((dpi != 96)); then
    width=${size%x*} height=${size#*x}
    size=$((width * dpi / 96))x$((height * dpi / 96))
fi

# Xvfb takes a free display itself and writes its number once it accepts
# connections; -noreset keeps the resources when the last client leaves.
mkfifo "$work/display"
start xvfb Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" 3<>"$work/display"
number=
read -r -t 30 number <"$work/display"
[[ -n $number ]] || fail "Xvfb did not start"
export DISPLAY=:$number

start dbus dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
wait_until 10 test -S "$work/bus" || fail "the session bus did not start"

if ((dpi != 96)); then
    echo "Xft.dpi: $dpi" | xrdb -merge - || fail "xrdb could not set Xft.dpi"
fi

if [[ $desktop == weston ]]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    # weston starts Xwayland when the first X client connects, and says on
    # which display it listens.
    start weston weston --no-config --backend=x11-backend.so --use-pixman --xwayland \
        --socket=wayland-lpt --width="${size%x*}" --height="${size#*x}"
    wait_until 30 grep -q 'xserver listening on display' "$work/weston.log" \
        || fail "weston's Xwayland did not start"
    export WAYLAND_DISPLAY=wayland-lpt
    DISPLAY=$(grep -o 'xserver listening on display :[0-9]*' "$work/weston.log" | head -n1 | grep -o ':[0-9]*$')
    export DISPLAY
elif [[ $desktop == kwin-wayland ]]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    # KWin starts its Xwayland before the applications it is given, and
    # gives them its DISPLAY: the one started here tells it.
    mkfifo "$work/kwin-display"
    # shellcheck disable=SC2016 # expanded by KWin's child
    printf '#!/bin/sh\necho "$DISPLAY" >"%s"\n' "$work/kwin-display" >"$work/tell-display"
    chmod +x "$work/tell-display"
    # Through the loader: the binary's file capability (cap_sys_resource)
    # is refused by exec where the bounding set lacks it, as in containers;
    # KWin's own platform plugin then needs telling that it runs in KWin.
    # Its configuration in a folder of its own, drawn without OpenGL.
    start kwin-wayland env KWIN_FORCE_OWN_QPA=1 KWIN_COMPOSE=Q XDG_CONFIG_HOME="$work/kwin-config" \
        /lib64/ld-linux-x86-64.so.2 \
        /usr/bin/kwin_wayland --x11-display "$DISPLAY" --xwayland --socket wayland-lpt \
        --width "${size%x*}" --height "${size#*x}" "$work/tell-display"
    number=
    read -r -t 30 number <>"$work/kwin-display"
    [[ -n $number ]] || fail "KWin's Xwayland did not start"
    export WAYLAND_DISPLAY=wayland-lpt DISPLAY=$number
elif ((${#window_manager[@]})); then
    if [[ $desktop == fluxbox ]]; then
        # fluxbox writes its configuration into the home at its first start:
        # one of its own leaves the caller's as it was.
        mkdir "$work/fluxbox-home"
        window_manager=(env HOME="$work/fluxbox-home" "${window_manager[@]}")
    fi
    start "$desktop" "${window_manager[@]}"
fi
# A window mapped before the window manager runs is never managed.
if [[ $desktop != none ]]; then
    wait_until 30 wmctrl -m || fail "the window manager of $desktop did not answer"
fi

# In the background, so that a signal to this script is handled at once;
# its standard input stays the caller's.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
