#!/bin/busybox sh
# PID 1 of the guest that guest-port.sh boots. It sees the host's root
# read-only under /host (9p) and runs each case named on the kernel command
# line: the drivers the case wants, then the build's own Server in that root
# (chroot), as root or as an unprivileged user. It tells the host on the
# console when the Server listens, and waits for the host's word in the
# shared folder before it ends the Server and again before it goes on to the
# next case. Every wait is bounded; at the end it powers the guest off, also
# when a step failed.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

say() { echo "LPT-$*" >/dev/console; }
finish() {
    say "DONE $1"
    sync
    poweroff -f
    sleep 60
}
trap 'finish trapped' EXIT

# Polls a command up to n tenths of a second.
within() {
    local tenths=$1
    shift
    while ! "$@" 2>/dev/null; do
        tenths=$((tenths - 1))
        [ $tenths -le 0 ] && return 1
        sleep 0.1
    done
}

arg() { sed -n "s/.*\blpt\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
build=$(arg build)
cases=$(arg cases | tr , ' ')
shots=$(arg shots)

# Modules in the order that their dependencies need, as the host listed them.
load() {
    local module needed
    for module in "$@"; do
        grep -q "^$module " /proc/modules && continue
        for needed in $(sed -n "s/^$module://p" /lib/modules/deps); do
            load "$needed"
        done
        grep -q "^$module " /proc/modules || insmod "/lib/modules/$module.ko" || say "FAIL insmod $module"
    done
}
unload() {
    local module needed
    for module in "$@"; do
        grep -q "^$module " /proc/modules && { rmmod "$module" || say "FAIL rmmod $module"; }
    done
}

load virtio_pci virtio_net 9pnet_virtio 9p
ip link set lo up
within 100 test -e /sys/class/net/eth0 || say "FAIL no network device"
ip link set eth0 up
ip addr add 10.0.2.15/24 dev eth0

mkdir -p /host /share
# The host's root does not change under a run: the guest may keep what it
# read (libraries, fonts) instead of asking the host again at each start.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host || finish "no host root"
mount -t 9p -o trans=virtio,version=9p2000.L share /share || finish "no shared folder"

# A build tree below /tmp would vanish under the guest's own /tmp.
mkdir -p /keep
mount --bind "/host$build" /keep
for dir in /proc /sys /dev; do mount --bind "$dir" "/host$dir"; done
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
[ -d /host/var/lib/xkb ] && mount -t tmpfs tmpfs /host/var/lib/xkb
# A folder on the way to the tree that only its owner may enter (a clone in
# /root, 0700 on Debian) would keep the guest's users from the Server: the
# first such folder is covered by an empty open one, in the guest only.
folder=/host
for part in $(echo "${build#/}" | tr / ' '); do
    folder=$folder/$part
    [ "$folder" != "/host$build" ] && [ -d "$folder" ] || break
    case $(stat -c %a "$folder") in
    *[1357]) ;;
    *) mount -t tmpfs -o mode=0755 tmpfs "$folder"; break ;;
    esac
done
mkdir -p "/host$build"
mount --bind /keep "/host$build"
mkdir -p /host/tmp/share
mount --bind /share /host/tmp/share

inroot() { chroot /host /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin DISPLAY=:1 HOME=/tmp "$@"; }

inroot /usr/bin/Xvfb :1 -screen 0 1024x768x24 -nolisten tcp >/share/xvfb.log 2>&1 &
within 600 inroot /usr/bin/xdpyinfo >/dev/null || finish "Xvfb did not start"

listening() { grep -q ':2728 00000000:0000 0A' /proc/net/tcp; }
not_listening() { ! listening; }
box() { inroot /usr/bin/xdotool search --onlyvisible --name '^Server$' | head -n 1; }
has_box() { [ -n "$(box)" ]; }
copied() { inroot /usr/bin/timeout 5 /usr/bin/xclip -o -selection clipboard >"$1" && [ -s "$1" ]; }

# The box's text as a user gets it: click into it, select all, copy.
read_box() {
    local id=$1 case=$2 X Y
    eval "$(inroot /usr/bin/xdotool getwindowgeometry --shell "$id" | grep -E '^[XY]=')"
    # The screen as it was, when the host asked for it: seconds of emulation.
    [ -n "$shots" ] && inroot /usr/bin/import -window root "/tmp/share/$case.png"
    inroot /usr/bin/xdotool mousemove $((X + 70)) $((Y + 17)) click 1 key ctrl+a key ctrl+c
    within 100 copied "/share/$case.box.new" && mv "/share/$case.box.new" "/share/$case.box"
}

run_case() {
    local case=$1 drivers=$2 user=$3 wants_box=$4
    unload ppdev parport_pc parport
    [ -n "$drivers" ] && load $drivers
    if [ -e /dev/parport0 ]; then
        chown 0:7 /dev/parport0
        chmod 0660 /dev/parport0
    fi
    local who=
    case $user in
    lp) who="/usr/bin/setpriv --reuid=1000 --regid=1000 --groups=7 --inh-caps=-all --bounding-set=-all" ;;
    plain) who="/usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups --inh-caps=-all --bounding-set=-all" ;;
    esac
    ls /proc/sys/dev/parport/ >"/share/$case.parports" 2>&1
    mkdir -p /host/tmp/runtime-$user
    chmod 0700 /host/tmp/runtime-$user
    [ "$user" = root ] || chown 1000:1000 /host/tmp/runtime-$user
    # Not through inroot: $! must be the Server itself (chroot and env exec).
    chroot /host /usr/bin/env -i PATH=/usr/bin:/bin DISPLAY=:1 HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime-$user \
        $who "$build/server/Server" >"/share/$case.out" 2>&1 &
    local server=$!
    if ! within 600 listening || ! kill -0 $server; then
        say "FAIL $case: the Server did not listen"
        kill $server
        wait $server
        return
    fi
    say "READY $case"
    if [ "$wants_box" = box ]; then
        local id=
        within 600 has_box && id=$(box)
        if [ -n "$id" ]; then read_box "$id" "$case"; else say "FAIL $case: no box"; fi
    fi
    within 1800 test -e "/share/$case.done" || say "FAIL $case: no word from the host"
    kill $server
    wait $server
    within 300 not_listening || say "FAIL $case: port 10024 still taken"
    say "END $case"
    # The next case's drivers probe the port (0x55/0xaa): not before the host
    # has counted this case's writes.
    within 1800 test -e "/share/$case.counted" || say "FAIL $case: the host did not count its writes"
}

for case in $cases; do
    case $case in
    ppdev-root) run_case "$case" "parport_pc ppdev" root values ;;
    ppdev-lp) run_case "$case" "parport_pc ppdev" lp values ;;
    ppdev-user) run_case "$case" "parport_pc ppdev" plain box ;;
    parport_pc-root) run_case "$case" parport_pc root values ;;
    nodriver-root) run_case "$case" "" root values ;;
    noport-root) run_case "$case" "parport_pc ppdev" root box ;;
    noport-user) run_case "$case" "parport_pc ppdev" lp box ;;
    noport-nodriver-root) run_case "$case" "" root box ;;
    noport-nodriver-user) run_case "$case" "" plain box ;;
    *) say "FAIL unknown case $case" ;;
    esac
done
trap - EXIT
finish ok
