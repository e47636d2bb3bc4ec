#!/usr/bin/env bash
# The build's real Server and libio.so in front of the kernel's own
# parallel-port drivers: a QEMU guest (Debian's kernel, an ISA parallel port
# at 0x378) runs the Server from the host's root, read-only over 9p, and this
# script drives it with nc through a forward on 127.0.0.1. Every word is
# checked from outside the guest: QEMU's monitor reads the data register
# after each one, and QEMU's trace of register writes must hold exactly one
# data write per word.
#
# usage: guest-port.sh BUILD_DIR [CASE...]   (as root; default: every case)
# Cases with a port: ppdev-root ppdev-lp ppdev-user parport_pc-root
# nodriver-root; without one: noport-root noport-user noport-nodriver-root
# noport-nodriver-user. The kernel is downloaded once into
# BUILD_DIR/qemu-kernel. LPT_QEMU_KEEP=1 keeps the run's folder.
# LPT_QEMU_SHOTS=DIR: a screenshot of each case with a box, taken in the
# guest, lands in DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [CASE...]}" && pwd)
shift
server=$build/server/Server
[[ -x $server ]] || { echo "no Server in $build" >&2; exit 1; }
command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86_64 is missing (qemu-system-x86)" >&2; exit 1; }
[[ -x /bin/busybox ]] || { echo "/bin/busybox is missing (busybox-static)" >&2; exit 1; }

port_cases=(ppdev-root ppdev-lp ppdev-user parport_pc-root nodriver-root)
noport_cases=(noport-root noport-user noport-nodriver-root noport-nodriver-user)
chosen=("$@")
((${#chosen[@]})) || chosen=("${port_cases[@]}" "${noport_cases[@]}")

words=(5 '$FF' 0x1F 170 0 -1 85 256 0x80 3)
values=(0x05 0xff 0x1f 0xaa 0x00 0xff 0x55 0x00 0x80 0x03)
privilege_text='Privilegierte Anweisung.'
noport_text_root='Kein Parallelport an der E/A-Adresse 888 ($378) gefunden: Kein Treiber meldet einen Port, und an der Adresse antwortet keiner. Abhilfe: die Kernelmodule parport_pc und ppdev laden (modprobe parport_pc ppdev)'
noport_text_user='Kein Parallelport an der E/A-Adresse 888 ($378) gefunden: Kein Treiber meldet einen Port. Abhilfe: die Kernelmodule parport_pc und ppdev laden (modprobe parport_pc ppdev)'
expected_box() {
    case $1 in
    ppdev-user) echo "$privilege_text" ;;
    noport-root | noport-nodriver-root) echo "$noport_text_root" ;;
    noport-user | noport-nodriver-user) echo "$noport_text_user" ;;
    esac
}

# The kernel: fetched once into the build tree (test.sh does it before it
# leaves the network).
kernel_dir=$build/qemu-kernel
[[ -s $kernel_dir/vmlinux ]] || "$here/fetch-kernel.sh" "$kernel_dir"
modules=$(echo "$kernel_dir"/root/lib/modules/*)

run=$(mktemp -d /tmp/lpt-qemu.XXXXXX)
# Each boot's folder: its console, monitor, trace and the folder it shares.
dir=
qemu_pid=
boot_pids=()
cleanup() {
    # Each boot runs in a process of its own, and its QEMU goes with it
    # (--pdeathsig).
    for pid in "${boot_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [[ ${LPT_QEMU_KEEP:-0} == 1 ]]; then echo "run folder: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# --- the initramfs: busybox and the modules the guest loads, with their deps
initramfs=$run/initramfs.cpio.gz
stage=$run/initramfs
mkdir -p "$stage"/{bin,proc,sys,dev,lib/modules}
cp /bin/busybox "$stage/bin/busybox"
cp "$here/guest-init.sh" "$stage/init"
chmod +x "$stage/init"
declare -A copied=()
add_module() {
    local name=$1
    [[ -n ${copied[$name]:-} ]] && return
    copied[$name]=1
    local file
    file=$(find "$modules/kernel" -name "$name.ko" | head -n 1)
    [[ -n $file ]] || { echo "module $name is not in the kernel package" >&2; exit 1; }
    cp "$file" "$stage/lib/modules/"
    local depends
    depends=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr , ' ')
    echo "$name:$depends" >>"$stage/lib/modules/deps"
    for needed in $depends; do add_module "$needed"; done
}
for module in virtio_pci virtio_net 9pnet_virtio 9p parport parport_pc ppdev; do add_module "$module"; done
(cd "$stage" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$initramfs"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

console=
console_has() { tr -d '\r' <"$console" 2>/dev/null | grep -qxF "$1"; }
# Waits up to $2 seconds for a line of the guest's console.
wait_console() {
    local line=$1 seconds=$2
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        console_has "$line" && return 0
        kill -0 "$qemu_pid" 2>/dev/null || { console_has "$line"; return; }
        sleep 0.2
    done
    return 1
}

monitor_answers() {
    printf 'info status\n' | timeout 5 socat - "UNIX-CONNECT:$dir/monitor.sock" 2>/dev/null | grep -q 'VM status'
}

monitor_read() {
    printf 'i /b 0x378\n' | timeout 10 socat - "UNIX-CONNECT:$dir/monitor.sock" 2>/dev/null \
        | tr -d '\r' | sed -n 's/^portb\[0x0378\] = \(0x[0-9a-f]*\)$/\1/p' | sed 's/^0x\(.\)$/0x0\1/' | tail -n 1
}

# Data-register writes in QEMU's trace (address 0 of the port), values only.
data_writes() {
    sed -n 's/.*parallel_ioport_write .*addr 0x0*0 val \(0x[0-9a-f]*\).*/\1/p' "$dir/trace.log" 2>/dev/null \
        | sed 's/^0x\(.\)$/0x0\1/'
}

send_word() {
    printf '%s' "$1" | timeout 10 nc -N -w 5 127.0.0.1 "$forward" || fail "nc could not send $1"
}

# One word at a time, each checked before the next goes out.
check_values() {
    local case=$1 before=$2
    local i expected_writes=()
    for i in "${!words[@]}"; do
        send_word "${words[i]}"
        expected_writes+=("${values[i]}")
        local deadline=$((SECONDS + 60)) got=()
        while ((SECONDS < deadline)); do
            mapfile -t got < <(data_writes | tail -n +$((before + 1)))
            ((${#got[@]} >= ${#expected_writes[@]})) && break
            sleep 0.1
        done
        local held
        held=$(monitor_read)
        printf '  %-6s -> data register %s, data writes so far: %s\n' "${words[i]}" "${held:-?}" "${got[*]}"
        [[ $held == "${values[i]}" ]] || fail "$case: after ${words[i]} the port holds ${held:-nothing}, not ${values[i]}"
        [[ "${got[*]}" == "${expected_writes[*]}" ]] \
            || { fail "$case: data writes ${got[*]}, not ${expected_writes[*]}"; return; }
    done
}

check_box() {
    local case=$1 before=$2
    local held_before
    held_before=$(monitor_read)
    send_word 5
    local deadline=$((SECONDS + 120))
    while ((SECONDS < deadline)) && [[ ! -s $dir/share/$case.box ]]; do sleep 0.2; done
    local shown
    shown=$(cat "$dir/share/$case.box" 2>/dev/null || true)
    echo "  box: $shown"
    [[ $shown == "$(expected_box "$case")" ]] || fail "$case: the box says '$shown', not '$(expected_box "$case")'"
    local writes held
    writes=$(data_writes | tail -n +$((before + 1)) | tr '\n' ' ')
    held=$(monitor_read)
    [[ -z $writes ]] || fail "$case: data writes $writes, where none was due"
    [[ $held == "$held_before" ]] || fail "$case: the port went from $held_before to $held"
}

# One boot runs several cases in turn; with_port says whether the guest has
# the ISA parallel port.
boot() {
    local with_port=$1
    shift
    local cases=("$@")
    dir=$run/boot-$with_port
    console=$dir/console.log
    mkdir -p "$dir/share"
    local device=()
    ((with_port)) && device=(-chardev null,id=lpt -device isa-parallel,chardev=lpt,iobase=0x378,irq=7)
    local attempt
    for attempt in 1 2 3; do
        forward=$((20000 + RANDOM % 20000))
        local started=$SECONDS
        # QEMU goes with this script, however it ends.
        setpriv --pdeathsig KILL qemu-system-x86_64 -machine pc,accel=tcg -m 512 -smp 1 -nodefaults -vga none -display none \
            -no-reboot -kernel "$kernel_dir/vmlinux" -initrd "$initramfs" \
            -append "console=ttyS0 quiet panic=-1 lpt.build=$build lpt.shots=${LPT_QEMU_SHOTS:+1} lpt.cases=$(IFS=,; echo "${cases[*]}")" \
            -serial "file:$console" -monitor "unix:$dir/monitor.sock,server=on,wait=off" \
            -nic "user,model=virtio-net-pci,restrict=on,hostfwd=tcp:127.0.0.1:$forward-:10024" \
            -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
            -virtfs "local,path=$dir/share,mount_tag=share,security_model=none" \
            "${device[@]}" -trace parallel_ioport_write -D "$dir/trace.log" >"$dir/qemu.log" 2>&1 &
        qemu_pid=$!
        # QEMU attaches its monitor only after the network and its forward:
        # once the monitor answers, the forward was taken; a taken port ends
        # QEMU instead.
        local deadline=$((SECONDS + 60))
        while kill -0 "$qemu_pid" 2>/dev/null && ((SECONDS < deadline)) && ! monitor_answers; do
            sleep 0.1
        done
        kill -0 "$qemu_pid" 2>/dev/null && break
        wait "$qemu_pid" || true
        grep -q 'host forwarding' "$dir/qemu.log" || break
    done
    kill -0 "$qemu_pid" 2>/dev/null || { cat "$dir/qemu.log"; fail "QEMU did not start"; return; }

    local case
    for case in "${cases[@]}"; do
        echo "== $case"
        if ! wait_console "LPT-READY $case" 300; then
            fail "$case: the guest's Server did not come up"
            tail -n 30 "$console"
            break
        fi
        echo "  guest up after $((SECONDS - started))s; ports listed: $(tr '\n' ' ' <"$dir/share/$case.parports")"
        local before
        before=$(data_writes | wc -l)
        if [[ -n $(expected_box "$case") ]]; then check_box "$case" "$before"; else check_values "$case" "$before"; fi
        touch "$dir/share/$case.done"
        wait_console "LPT-END $case" 120 || fail "$case: the guest did not end the Server"
        # With the Server gone, no write may have come after the checks; a
        # case with a box has none at all.
        local all due=
        [[ -n $(expected_box "$case") ]] || due="${values[*]} "
        all=$(data_writes | tail -n +$((before + 1)) | tr '\n' ' ')
        [[ $all == "$due" ]] || fail "$case: data writes over the case: $all"
        # Only now may the guest load the next case's drivers.
        touch "$dir/share/$case.counted"
        if [[ -s $dir/share/$case.out ]]; then
            echo "  Server's output:"
            sed 's/^/    /' "$dir/share/$case.out"
        fi
        if [[ -n ${LPT_QEMU_SHOTS:-} && -e $dir/share/$case.png ]]; then cp "$dir/share/$case.png" "$LPT_QEMU_SHOTS/"; fi
    done
    if grep -q '^LPT-FAIL' "$console"; then
        grep '^LPT-FAIL' "$console" | tr -d '\r' | sed 's/^/guest: /'
        fail "the guest reported failures"
    fi
    if ! wait_console "LPT-DONE ok" 120; then
        fail "the guest did not finish"
        tail -n 30 "$console"
    fi
    local deadline=$((SECONDS + 60))
    while kill -0 "$qemu_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    if kill -0 "$qemu_pid" 2>/dev/null; then
        fail "QEMU did not power off"
        kill "$qemu_pid"
    fi
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=
    echo "boot done after $((SECONDS - started))s"
}

with=() without=()
for case in "${chosen[@]}"; do
    if [[ " ${port_cases[*]} " == *" $case "* ]]; then with+=("$case")
    elif [[ " ${noport_cases[*]} " == *" $case "* ]]; then without+=("$case")
    else echo "unknown case $case; cases: ${port_cases[*]} ${noport_cases[*]}" >&2; exit 2; fi
done
# The two boots side by side where the machine has the cores for both
# (each keeps one busy), else one after the other; each one's lines are
# shown together, in order.
boot_in_background() {
    (
        trap - EXIT
        boot "$@"
        ((failures == 0))
    ) >"$run/boot-$1.out" 2>&1 &
    boot_pids+=($!)
}
side_by_side=0
(($(nproc) >= 4)) && side_by_side=1
outputs=()
for with_port in 1 0; do
    if ((with_port)); then cases=("${with[@]}"); else cases=("${without[@]}"); fi
    ((${#cases[@]})) || continue
    boot_in_background "$with_port" "${cases[@]}"
    outputs+=("$run/boot-$with_port.out")
    ((side_by_side)) || { wait "${boot_pids[-1]}" || failures=$((failures + 1)); }
done
if ((side_by_side)); then
    for pid in "${boot_pids[@]}"; do wait "$pid" || failures=$((failures + 1)); done
fi
cat "${outputs[@]}"
boot_pids=()
if ((failures)); then
    echo "guest port cases: failures in $failures of the boots (FAIL above)"
    exit 1
fi
echo "guest port cases passed: ${chosen[*]}"
