#!/usr/bin/env bash
# GNOME Shell headless, its Xwayland on the display number given. Run by
# with-desktop.sh under `unshare --mount` (as another user than root in a
# user namespace too): everything mounted here stays in that mount
# namespace and goes with its last process.
#
# usage: gnome-shell-in-namespace.sh WORK NUMBER WxH
#
# GNOME Shell's Xwayland takes the first number from :0 whose lock file it
# can make in /tmp (and the next one for the shell's own services). A /tmp
# of this namespace's own holds lock files for every number below NUMBER,
# each naming this process (the shell, once exec'd), so that it takes
# NUMBER. WORK, which the caller made in its /tmp, is bound back in: it
# holds the buses, the Wayland socket, the X authority file and a home of
# the shell's own, so that nothing of the caller's reaches it and nothing
# it writes (dconf, keyrings, caches) outlives it.
set -euo pipefail
work=$1 number=$2 size=$3

# The caller's folder, reached through a descriptor once /tmp is covered
# (mount would resolve a path in the new /tmp).
exec {outside}<"$work"
mount -t tmpfs -o mode=1777 lpt-gnome-tmp /tmp
mkdir -p "$work"
mount --no-canonicalize --bind "/proc/$$/fd/$outside" "$work"
exec {outside}<&-
mkdir -m 1777 /tmp/.X11-unix
for ((n = 0; n < number; n++)); do
    printf '%10d\n' $$ >"/tmp/.X$n-lock"
done

export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME DISPLAY XAUTHORITY WAYLAND_DISPLAY
mkdir -m 0700 "$HOME" "$XDG_RUNTIME_DIR"
# The shell wants a system bus too (logind, accounts, polkit): one of its
# own on which none of them answers, as in a container.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/system-bus" &
# What the services that the session bus starts must know of the session,
# which a login's session manager tells the bus: without a display the
# portals and the screencast service fail and are started again and again.
XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-lpt \
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" &
for _ in $(seq 100); do
    [[ -S $work/bus && -S $work/system-bus ]] && break
    sleep 0.1
done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system-bus

# Without a service manager of the session (systemd --user) that starts
# the input method daemon, GNOME Shell 43 starts it itself, with a function
# of its JavaScript run in the child between fork and exec. At times that
# child hangs on a lock that another thread of the shell held at the fork
# (a GType lock), and the shell, waiting for the exec, hangs with it (about
# one start in ten here). Such a child is ended: the shell then goes on
# without the daemon, as when it is not installed.
shell=$$
(
    suspects=
    for _ in $(seq 60); do
        sleep 2
        kill -0 "$shell" 2>/dev/null || exit 0
        hanging=
        # shellcheck disable=SC2013 # one number after another
        for child in $(cat /proc/"$shell"/task/*/children 2>/dev/null); do
            # Still the shell itself, not the program it was to run.
            [[ /proc/$child/exe -ef /proc/$shell/exe ]] || continue
            if [[ " $suspects " == *" $child "* ]]; then
                echo "gnome-shell-in-namespace.sh: ending the shell's child $child, hanging before its exec"
                kill -KILL "$child"
            else
                hanging+=" $child"
            fi
        done
        suspects=$hanging
    done
) &
# Unsafe mode opens org.gnome.Shell.Eval and the screenshot interface to
# every client of the bus: tests read through them what X does not tell.
exec gnome-shell --headless --wayland --wayland-display=wayland-lpt --virtual-monitor "$size" \
    --unsafe-mode
