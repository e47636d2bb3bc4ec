#!/usr/bin/env bash
# Runs a command beside emulated parallel ports, in mount and PID namespaces
# of its own, so that nothing outside ever sees them:
#   virtual-port.sh [options] [--] COMMAND [ARG...]
#   --port BASE[:nospp]  one port more (parport0, parport1, ...); BASE as
#                        888 or 0xD010; nospp: without the SPP mode.
#                        Default: one port at 888. --no-port: none at all.
#   --mode OCTAL         the device files' mode (default 0660)
#   --owner UID:GID      their owner (default root and group lp)
#   --log FILE           the ports' record (default: a new file in /tmp)
#   --view               the live view of the data lines beside the command
# COMMAND runs without CAP_SYS_RAWIO, so that libieee1284 cannot fall back
# to direct port I/O: what reaches a port has gone through its device.
# Exits with the command's code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

ports=()
no_port=0
mode=0660
lp_gid=$(getent group lp | cut -d: -f3 || true)
owner="0:${lp_gid:-0}"
log=
view=0
while (($# > 0)); do
    case $1 in
        --port) ports+=("$2"); shift 2 ;;
        --no-port) no_port=1; shift ;;
        --mode) mode=$2; shift 2 ;;
        --owner) owner=$2; shift 2 ;;
        --log) log=$2; shift 2 ;;
        --view) view=1; shift ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
(($# > 0)) || usage
((no_port)) && ports=()
((no_port)) || ((${#ports[@]} > 0)) || ports=(888)

if [[ -z ${LPT_VIRTUAL_OUTSIDE_MNT:-} ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "virtual-port.sh: needs root (mounts in a namespace of its own)" >&2; exit 1; }
    if [[ -z $log ]]; then
        log=$(mktemp /tmp/lpt-virtual.XXXXXX.log)
        echo "virtual-port.sh: record in $log" >&2
    fi
    : >>"$log"
    args=(--mode "$mode" --owner "$owner" --log "$(realpath "$log")")
    ((view)) && args+=(--view)
    ((no_port)) && args+=(--no-port)
    for port in "${ports[@]}"; do args+=(--port "$port"); done
    # The caller's namespaces, so that the inner run can tell they are new.
    exec env LPT_VIRTUAL_OUTSIDE_MNT="$(readlink /proc/self/ns/mnt)" \
        LPT_VIRTUAL_OUTSIDE_PID="$(readlink /proc/self/ns/pid)" \
        unshare --mount --pid --fork --mount-proc --propagation private --kill-child \
        "$0" "${args[@]}" -- "$@"
fi

refuse() {
    echo "virtual-port.sh: $1; nothing mounted" >&2
    exit 1
}

# Every mount below would change the whole machine's /dev if this ran in the
# caller's namespaces, so make sure first that it does not.
[[ $$ -eq 1 ]] || refuse "not the first process of a new PID namespace"
[[ $(readlink /proc/self/ns/pid) != "$LPT_VIRTUAL_OUTSIDE_PID" ]] || refuse "PID namespace not new"
[[ $(readlink /proc/self/ns/mnt) != "$LPT_VIRTUAL_OUTSIDE_MNT" ]] || refuse "mount namespace not new"
root_mount=$(awk '$5 == "/" { print }' /proc/self/mountinfo)
[[ -n $root_mount && $root_mount != *shared:* ]] || refuse "/ propagates mounts"

# A new /dev: the original entries bound in, the emulated ports beside them.
"$here/lpt-bind-dev" "$LPT_VIRTUAL_OUTSIDE_MNT" "$LPT_VIRTUAL_OUTSIDE_PID"
unset LPT_VIRTUAL_OUTSIDE_MNT LPT_VIRTUAL_OUTSIDE_PID

# The ports as the kernel lists them under /proc/sys/dev/parport. The real
# tty entry stays reachable through a descriptor; mount -c, since that path
# resolved as text would name the new, empty entry.
exec {old_sys}</proc/sys/dev
mount -t tmpfs -o mode=755 lpt-sysdev /proc/sys/dev
mkdir -p /proc/sys/dev/parport/default /proc/sys/dev/tty
mount -c --bind "/proc/self/fd/$old_sys/tty" /proc/sys/dev/tty
exec {old_sys}<&-
printf '500\n' >/proc/sys/dev/parport/default/spintime
printf '200\n' >/proc/sys/dev/parport/default/timeslice
number=0
device_modes=()
for port in "${ports[@]}"; do
    base=${port%%:*}
    spp=1
    [[ $port == *:nospp ]] && spp=0
    dir=/proc/sys/dev/parport/parport$number
    mkdir -p "$dir/devices"
    printf '%d\t0\n' "$((base))" >"$dir/base-addr"
    printf '%d\n' -1 >"$dir/irq"
    printf '%d\n' -1 >"$dir/dma"
    if ((spp)); then
        printf 'PCSPP,TRISTATE\n' >"$dir/modes"
        device_modes+=(3)
    else
        printf 'TRISTATE\n' >"$dir/modes"
        device_modes+=(2)
    fi
    printf 'none\n' >"$dir/devices/active"
    number=$((number + 1))
done
mount -o remount,bind,ro /proc/sys/dev

daemons=()
stop_daemons() {
    for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_daemons EXIT
for ((number = 0; number < ${#ports[@]}; number++)); do
    device=/dev/parport$number
    : >"$device"
    "$here/lpt-virtual-port" --mode "$mode" --owner "$owner" --modes "${device_modes[number]}" \
        --log "$log" "parport$number" "$device" &
    daemons+=($!)
done
for ((number = 0; number < ${#ports[@]}; number++)); do
    for ((try = 0; ; try++)); do
        findmnt -rn --mountpoint "/dev/parport$number" >/dev/null && break
        ((try < 100)) || { echo "virtual-port.sh: /dev/parport$number did not come up" >&2; exit 1; }
        sleep 0.05
    done
done

if ((view)); then
    "$here/view/lpt-port-view" "$log" &
    daemons+=($!)
    # It opens the record once it catches SIGTERM; a stop before that would
    # lose what it has not shown yet.
    view_pid=$!
    for ((try = 0; try < 250; try++)); do
        for fd in /proc/$view_pid/fd/*; do
            [[ $(readlink "$fd" 2>/dev/null) == "$log" ]] && break 2
        done
        sleep 0.02
    done
fi

status=0
setpriv --bounding-set=-sys_rawio --inh-caps=-sys_rawio -- "$@" || status=$?
exit $status
