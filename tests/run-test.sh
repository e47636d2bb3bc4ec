#!/usr/bin/env bash
# Runs one test for CTest (cmake/LptTest.cmake registers every test so).
#
# usage: run-test.sh [--needs x11,root,fuse,dpkg,qemu,desktops] [--own-network] -- PROGRAM [ARG...]
#
# A test whose needs the machine does not meet, or which skips a case of its
# own (QtTest's "SKIP   :" lines), ends with status 77, which CTest shows as
# skipped. In CI (CI=true, or LPT_TEST_REAL_INSTALL=1 as .ci/run sets), which
# offers all of them, both are failures: there nothing may go untested
# unnoticed.
#
# --own-network: the test uses the code word port, so it runs in a network
# namespace of its own with loopback only (as root, or through a user
# namespace), and such tests run side by side. Where no namespace can be
# made, and for tests in X, every such test of this user takes one lock
# instead.
set -uo pipefail

needs=
own_network=0
while (($#)); do
    case $1 in
    --needs) needs=$2; shift 2 ;;
    --own-network) own_network=1; shift ;;
    --) shift; break ;;
    *) echo "run-test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
(($#)) || { echo "usage: run-test.sh [--needs LIST] [--own-network] -- PROGRAM [ARG...]" >&2; exit 2; }

strict=0
[[ ${CI:-} == true || ${CI:-} == 1 || ${LPT_TEST_REAL_INSTALL:-} == 1 ]] && strict=1

skip() {
    if ((strict)); then
        echo "run-test.sh: $1; in CI that is a failure" >&2
        exit 1
    fi
    echo "run-test.sh: skipped: $1" >&2
    exit 77
}

IFS=, read -ra wanted <<<"$needs"
for need in "${wanted[@]}"; do
    case $need in
    x11)
        [[ -n ${DISPLAY:-} ]] || skip "needs an X server, and DISPLAY is not set (test.sh starts one)"
        if command -v xdpyinfo >/dev/null && ! timeout 10 xdpyinfo >/dev/null 2>&1; then
            skip "needs an X server, and none answers on DISPLAY=$DISPLAY"
        fi
        ;;
    root) (($(id -u) == 0)) || skip "needs root" ;;
    fuse) [[ -c /dev/fuse ]] || skip "needs /dev/fuse" ;;
    dpkg) command -v dpkg-deb >/dev/null || skip "needs dpkg" ;;
    qemu) command -v qemu-system-x86_64 >/dev/null || skip "needs qemu-system-x86_64 (qemu-system-x86)" ;;
    desktops)
        # Each with the package that brings it (scripts/packages.txt).
        for program in Xvfb:xvfb xrdb:x11-xserver-utils dbus-daemon:dbus-daemon openbox:openbox \
            xfwm4:xfwm4 mutter:mutter kwin_x11:kwin-x11 metacity:metacity weston:weston \
            Xwayland:xwayland startxfce4:xfce4-session; do
            command -v "${program%%:*}" >/dev/null || skip "needs ${program%%:*} (${program#*:})"
        done
        ;;
    *) echo "run-test.sh: unknown need $need" >&2; exit 2 ;;
    esac
done

command=("$@")
lock=(flock "/tmp/lpt-link-code-word-port.$(id -u).lock")
if ((own_network)) && [[ ,$needs, == *,x11,* ]]; then
    # X clients find the X server by its abstract socket, which only the
    # network namespace it runs in sees; by its path they might reach
    # another server that took the same display number in a namespace of
    # its own. The tests in X take turns anyway.
    command=("${lock[@]}" "$@")
elif ((own_network)); then
    own_network_script=$(dirname "$0")/support/with-own-network.sh
    if "$own_network_script" --possible; then
        command=("$own_network_script" "$@")
    else
        command=("${lock[@]}" "$@")
    fi
fi

log=$(mktemp /tmp/lpt-test.XXXXXX)
trap 'rm -f "$log"' EXIT
"${command[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
((status == 0)) || exit "$status"
if grep -q '^SKIP   :' "$log"; then
    skip "the test skipped the cases above"
fi
exit 0
