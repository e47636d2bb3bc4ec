#!/usr/bin/env bash
# Starts an X server of its own with a window manager (or a compositor and
# its Xwayland) and runs a command in it. Whatever it started ends with the
# command, whose status it returns.
#
# usage: with-desktop.sh [--dpi N] [--size WxH] DESKTOP -- COMMAND [ARG...]
#
# DESKTOP: openbox, xfwm4, mutter, kwin, metacity (each on Xvfb), weston
# (nested in Xvfb, the command on weston's Xwayland), fluxbox, icewm (on
# Xvfb), kwin-wayland (kwin_wayland nested in Xvfb, the command on its
# Xwayland), gnome (GNOME Shell headless, the command on its Xwayland), or
# none (Xvfb alone).
# --dpi N puts Xft.dpi into the X server's resources (192: Qt draws at 2x)
# and grows the screen to match; --size sets the screen at 96 dpi
# (1280x800 unless given).
#
# The command gets DISPLAY, a session bus of its own in
# DBUS_SESSION_BUS_ADDRESS; under weston, WAYLAND_DISPLAY, XDG_RUNTIME_DIR
# and WESTON_OUTPUT_DISPLAY (the Xvfb that shows weston's window); under
# kwin-wayland, WAYLAND_DISPLAY and XDG_RUNTIME_DIR; under gnome,
# WAYLAND_DISPLAY, XDG_RUNTIME_DIR and XAUTHORITY; and in LPT_DESKTOP_LOGS
# the folder of what the X server, the bus and the window manager say while
# it runs. Nothing of the caller's own desktop reaches it or the window
# manager: no session manager, no Wayland display, no Qt platform.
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
    echo "usage: with-desktop.sh [--dpi N] [--size WxH] openbox|xfwm4|mutter|kwin|metacity|weston|fluxbox|icewm|kwin-wayland|gnome|none -- COMMAND [ARG...]" >&2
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
weston | kwin-wayland | gnome | none) window_manager=() ;;
*) echo "with-desktop.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac

unset SESSION_MANAGER WAYLAND_DISPLAY QT_QPA_PLATFORM XAUTHORITY DESKTOP_SESSION XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION

work=$(mktemp -d /tmp/lpt-desktop.XXXXXX)
started=()
locks=()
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
    rm -f -- "${locks[@]}"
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

# Each with a home of its own: window managers write their configuration
# there at their first start (kwinrc, ~/.fluxbox, xfconf through the bus),
# and the caller's stays as it was.
mkdir "$work/started-home"
start() {
    local log=$1
    shift
    setsid env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$work/started-home" \
        "$@" >>"$work/$log.log" 2>&1 &
    started+=($!)
}

# The command, once its desktop is up; the script ends with it. In the
# background, so that a signal to this script is handled at once; its
# standard input stays the caller's.
run_command() {
    export LPT_DESKTOP_LOGS=$work
    "$@" <&0 &
    command_pid=$!
    wait "$command_pid"
    exit
}

if [[ $desktop == gnome ]]; then
    ((dpi == 96)) || fail "gnome takes no --dpi"
    # Its Xwayland takes numbers in a /tmp of its own (see
    # gnome-shell-in-namespace.sh): the first pair that is free here, taken
    # with lock files as an X server makes them, so that no other X server
    # of this machine takes either meanwhile.
    reserve() {
        [[ ! -e /tmp/.X11-unix/X$1 ]] && ! grep -q "@/tmp/.X11-unix/X$1\$" /proc/net/unix \
            && (set -C; printf '%10d\n' $$ >"/tmp/.X$1-lock") 2>/dev/null \
            && locks+=("/tmp/.X$1-lock")
    }
    for ((number = 0; number < 48; number++)); do
        if reserve "$number"; then
            reserve $((number + 1)) && break
            rm -f -- "${locks[@]}"
            locks=()
        fi
    done
    ((${#locks[@]} == 2)) || fail "no two free display numbers below :49 for GNOME Shell"
    # As another user than root in a user namespace of its own, where it
    # may mount.
    enter=(unshare --mount)
    (($(id -u) == 0)) || enter=(unshare --user --map-root-user --mount)
    start gnome-shell "${enter[@]}" "${BASH_SOURCE[0]%/*}/gnome-shell-in-namespace.sh" \
        "$work" "$number" "$size"
    wait_until 60 grep -q 'GNOME Shell started' "$work/gnome-shell.log" \
        || fail "GNOME Shell did not start"
    grep -q "Using public X11 display :$number," "$work/gnome-shell.log" \
        || fail "GNOME Shell's Xwayland took another display than :$number"
    export DISPLAY=:$number DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus \
        XDG_RUNTIME_DIR=$work/runtime WAYLAND_DISPLAY=wayland-lpt
    XAUTHORITY=$(compgen -G "$work/runtime/.mutter-Xwaylandauth.*" | head -n1)
    export XAUTHORITY
    wait_until 30 wmctrl -m || fail "GNOME Shell's window manager did not answer"
    # A login opens in the overview; a user starts programs once it has
    # closed (a launcher, a terminal).
    overview_closed() {
        gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
            --method org.gnome.Shell.Eval 'Main.overview.hide(); Main.overview.visible' \
            | grep -q "(true, 'false')"
    }
    wait_until 30 overview_closed || fail "GNOME Shell's overview did not close"
    run_command "$@"
fi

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
    start weston weston --no-config --backend=x11-backend.so --use-pixman --xwayland --debug \
        --socket=wayland-lpt --width="${size%x*}" --height="${size#*x}"
    wait_until 30 grep -q 'xserver listening on display' "$work/weston.log" \
        || fail "weston's Xwayland did not start"
    export WAYLAND_DISPLAY=wayland-lpt
    # The Xvfb that shows weston's output in a window of its own, where
    # input for weston and its clients goes in (xdotool).
    export WESTON_OUTPUT_DISPLAY=$DISPLAY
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
    # openbox runs its --startup command once it has finished starting.
    [[ $desktop == openbox ]] && window_manager+=(--startup "touch $work/openbox-started")
    start "$desktop" "${window_manager[@]}"
fi
# A window mapped before the window manager runs is never managed.
if [[ $desktop != none ]]; then
    wait_until 30 wmctrl -m || fail "the window manager of $desktop did not answer"
fi
# openbox answers before it has loaded its menu, whose icons it reads
# through GIO, which waits on the session bus to start gvfsd (seconds under
# load): a window mapped meanwhile stays unmanaged until some other event
# reaches openbox, which in a quiet session may be never.
if [[ $desktop == openbox ]]; then
    wait_until 60 test -e "$work/openbox-started" || fail "openbox did not finish starting"
fi

run_command "$@"
