#!/usr/bin/env bash
# A newcomer's first start: seconds from `./run.sh` in a fresh clone to the
# window "Server LPT", packages already installed, no compiler cache; then
# the second start in the same clone. Prints one line per run and the
# medians, with the load average before and after each run, since the
# machine may be shared.
#   bench/first-start.sh [RUNS]      (default 3; the clones are of HEAD)
# Exits 3 when the median first start is over GOAL_SECONDS (default 60).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
goal=${GOAL_SECONDS:-60}
# All of it in an X server of its own (no window manager: only the window's
# appearance counts), and as root in a network of its own: a port 10024
# held by someone else changes nothing, and the X server's abstract socket
# is seen only here.
if [[ -z ${LPT_FIRST_START_SANDBOX:-} ]]; then
    "$repo/scripts/install-packages.sh" run
    sandbox=()
    if [[ $(id -u) -eq 0 ]] && "$repo/tests/support/with-own-network.sh" --possible; then
        sandbox+=("$repo/tests/support/with-own-network.sh" --)
    fi
    export LPT_FIRST_START_SANDBOX=1
    exec "${sandbox[@]}" "$repo/tests/support/with-desktop.sh" --size 1024x768 none -- "$0" "$@"
fi

work=$(mktemp -d /tmp/lpt-first-start.XXXXXX)
started=()
cleanup() {
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# No compiler cache: neither ccache's own switch nor a launcher from outside.
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

load() { cut -d' ' -f1 /proc/loadavg; }

# Seconds from ./run.sh to the window, then the Server is ended. The CPU
# time of run.sh and all it started goes to $work/cpu.
start_once() {
    local clone=$1 before pid
    before=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$clone/run.sh" >"$work/run.log" 2>&1 &
    pid=$!
    started+=($pid)
    if ! timeout 900 xdotool search --sync --name '^Server LPT$' >/dev/null; then
        echo "no window \"Server LPT\"; run.sh said:" >&2
        tail -n 30 "$work/run.log" >&2
        exit 1
    fi
    echo "$(date +%s.%N) - $before" | bc
    # The window's program is what run.sh became, the child of time(1).
    kill -TERM "$(pgrep -P "$pid")" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "run  first start/s  CPU (user+sys)/s  second start/s  load before -> after"
firsts=()
seconds=()
for ((run = 1; run <= runs; run++)); do
    clone=$work/clone-$run
    git clone -q "$repo" "$clone"
    load_before=$(load)
    first=$(start_once "$clone")
    cpu=$(tail -n 1 "$work/cpu" | awk '{ print $1 + $2 }')
    second=$(start_once "$clone")
    printf '%3d  %15.1f  %16.1f  %14.1f  %s -> %s\n' "$run" "$first" "$cpu" "$second" "$load_before" "$(load)"
    firsts+=("$first")
    seconds+=("$second")
    rm -rf "$clone"
done
first_median=$(printf '%s\n' "${firsts[@]}" | median)
second_median=$(printf '%s\n' "${seconds[@]}" | median)
printf 'median: first start %.1f s (goal at most %s s), second start %.1f s, on %s cores\n' \
    "$first_median" "$goal" "$second_median" "$(nproc)"
awk -v m="$first_median" -v g="$goal" 'BEGIN { exit !(m <= g) }' || exit 3
