#!/usr/bin/env bash
# Builds and runs every test, three times over: the normal build; the
# sanitizer build (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer)
# running the same suite; and the fuzz targets of that same tree, first once
# over their corpus and kept crashes, then fuzzing each for a bounded time.
# Every stage runs even when one before it failed; the exit code is non-zero
# if any did.
# Starts its own X server and window manager when none is there, for the
# tests that use real windows.
#
# Arguments, if any, name the stages to run (normal_build, sanitizer_build,
# fuzz_build). LPT_FUZZ_SECONDS: fuzzing time per target (default 20; 0
# runs the fuzz targets over their inputs only).
set -euo pipefail
cd "$(dirname "$0")"
if [[ -z ${LPT_TEST_SANDBOX:-} ]]; then
    scripts/install-packages.sh
    # The QEMU guest's kernel (tests/qemu), fetched while there is a network;
    # without it the guest's test fails.
    tests/qemu/fetch-kernel.sh build/ci/qemu-kernel || echo "the guest's kernel could not be fetched"

    # The tests get a network of their own, loopback only, where root may
    # make one: nothing else on the machine can hold their port, and no
    # lookup leaves. And an X server with a window manager of their own
    # when there is none, for the tests that use real windows.
    sandbox=()
    if [[ $(id -u) -eq 0 ]] && tests/support/with-own-network.sh --possible; then
        sandbox+=(tests/support/with-own-network.sh --)
    fi
    if [[ -z ${DISPLAY:-} ]]; then
        sandbox+=(tests/support/with-desktop.sh --size 1024x768 openbox --)
        export LPT_TEST_OWN_DISPLAY=1
    fi
    export LPT_TEST_SANDBOX=1
    ((${#sandbox[@]} == 0)) || exec "${sandbox[@]}" "$0" "$@"
fi

fuzz_seconds=${LPT_FUZZ_SECONDS:-20}
fuzz_targets=(fuzz_texttointeger fuzz_edittext fuzz_serverread)
suppressions=$PWD/tests/lsan.supp

started=()
cleanup() { for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
# Some tests close windows through the window manager, and a window mapped
# before it runs may stay unmanaged: should the one of with-desktop.sh have
# gone, it is started again before the next stage.
ensure_window_manager() {
    [[ -n ${LPT_TEST_OWN_DISPLAY:-} ]] || return 0
    timeout 10 wmctrl -m >/dev/null 2>&1 && return 0
    echo "the window manager had gone; starting it again (log: build/openbox.log)"
    mkdir -p build
    openbox >>build/openbox.log 2>&1 &
    started+=($!)
    for _ in $(seq 100); do timeout 10 wmctrl -m >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "the window manager did not start (log: build/openbox.log)"
    return 1
}

# Every stage's test counts, for the closing line.
counts=$(mktemp)
run_ctest() {
    ctest --preset "$1" | tee -a "$counts"
}

# Each stage's tree. While a stage's tests run, the next stage's tree is
# built beside them: the tests leave a core idle much of the time (the QEMU
# guest's test alone takes minutes), and builds take most of the whole.
# The fuzz targets are built in the sanitizer tree, with everything else.
declare -A tree_of=([normal_build]=ci [sanitizer_build]=asan-ubsan [fuzz_build]=asan-ubsan)
declare -A build_of=([normal_build]=ci [sanitizer_build]=asan-ubsan [fuzz_build]=fuzz)
declare -A dir_of=([ci]=build/ci [asan-ubsan]=build/asan)
build_tree() {
    # A tree that an older checkout made with Make is configured again for
    # Ninja; what else it holds (the guest's kernel) stays.
    local dir=${dir_of[${tree_of[$1]}]}
    if [[ -f $dir/CMakeCache.txt ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    cmake --preset "${tree_of[$1]}" >/dev/null && cmake --build --preset "${build_of[$1]}"
}
ahead_stage= ahead_pid=
# Before a stage's tests: the next stage to run, if any, starts its build.
build_next_ahead() {
    local i
    for i in "${!stages[@]}"; do
        [[ ${stages[i]} == "$1" ]] || continue
        ahead_stage=${stages[i + 1]:-}
        [[ -n $ahead_stage ]] || return 0
        # Its tree is this stage's, built already: nothing to build beside
        # the tests that run in it.
        if [[ ${tree_of[$ahead_stage]} == "${tree_of[$1]}" ]]; then
            ahead_stage=
            return 0
        fi
        mkdir -p build
        build_tree "$ahead_stage" >"build/$ahead_stage.log" 2>&1 &
        ahead_pid=$!
        started+=($ahead_pid)
        return 0
    done
}
# A stage's build: the one that ran ahead, with its output, or one now.
stage_build() {
    if [[ $ahead_stage == "$1" ]]; then
        ahead_stage=
        local status=0
        wait "$ahead_pid" || status=$?
        cat "build/$1.log"
        return $status
    fi
    build_tree "$1"
}

normal_build() {
    stage_build normal_build || return 1
    build_next_ahead normal_build
    run_ctest ci
}

sanitizer_build() {
    stage_build sanitizer_build || return 1
    build_next_ahead sanitizer_build
    # The preset sends every process's reports here, also those of programs
    # that a test starts and whose output it does not show.
    rm -f build/asan/sanitizer.*
    local status=0
    run_ctest asan-ubsan || status=1
    local reports=(build/asan/sanitizer.*)
    if [[ -e "${reports[0]}" ]]; then
        for report in "${reports[@]}"; do
            echo "---- $report"
            cat "$report"
        done
        status=1
    fi
    return $status
}

# One target for fuzz_seconds, new inputs kept under build/asan/fuzz-runs only.
fuzz_one() {
    local target=$1
    local work=build/asan/fuzz-runs/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/crashes"
    echo "fuzzing $target for ${fuzz_seconds}s"
    if LSAN_OPTIONS=suppressions=$suppressions:print_suppressions=0 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        timeout --kill-after=10 $((fuzz_seconds + 120)) \
        "build/asan/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$work/crashes/" \
        "$work/corpus" "tests/fuzz/corpus/$target" >"$work/log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done' "$work/log" || true
        return 0
    fi
    tail -n 60 "$work/log"
    echo "$target failed; log: $work/log"
    for crash in "$work"/crashes/*; do
        [[ -e "$crash" ]] && echo "keep it as a regression: cp $crash tests/fuzz/regressions/$target/"
    done
    return 1
}

fuzz_build() {
    stage_build fuzz_build || return 1
    local status=0
    run_ctest fuzz || status=1
    ((fuzz_seconds > 0)) && { fuzz_all || status=1; }
    return $status
}

# Two targets at a time, a core each, so each keeps its whole time; each
# one's lines are shown together once it is done.
fuzz_all() {
    local -a pending=("${fuzz_targets[@]}")
    local -A target_of=()
    local running=0 status=0 pid target
    mkdir -p build/asan/fuzz-runs
    while ((${#pending[@]} > 0 || running > 0)); do
        if ((${#pending[@]} > 0 && running < 2)); then
            target=${pending[0]}
            pending=("${pending[@]:1}")
            fuzz_one "$target" >"build/asan/fuzz-runs/$target.out" 2>&1 &
            target_of[$!]=$target
            running=$((running + 1))
            continue
        fi
        # Only these: Xvfb and the window manager are jobs of this shell too.
        wait -n -p pid "${!target_of[@]}" || status=1
        running=$((running - 1))
        cat "build/asan/fuzz-runs/${target_of[$pid]}.out"
        unset "target_of[$pid]"
    done
    return $status
}

stages=(normal_build sanitizer_build fuzz_build)
if (($# > 0)); then
    for stage in "$@"; do
        [[ " ${stages[*]} " == *" $stage "* ]] || { echo "usage: $0 [${stages[*]}]..." >&2; exit 2; }
    done
    stages=("$@")
fi
failed=()
for stage in "${stages[@]}"; do
    echo "==== $stage"
    started_at=$SECONDS
    if ensure_window_manager && "$stage"; then
        echo "==== $stage passed in $((SECONDS - started_at))s"
    else
        echo "==== $stage FAILED after $((SECONDS - started_at))s"
        failed+=("$stage")
    fi
done
if ((${#failed[@]} > 0)); then
    echo "failed: ${failed[*]}"
fi
# ctest's "100% tests passed, 0 tests failed out of 13", summed over stages.
read -r total_failed total < <(awk '/tests failed out of/ { f += $4; t += $NF } END { print f + 0, t + 0 }' "$counts")
rm -f "$counts"
((${#failed[@]} == 0)) && echo "all stages passed in ${SECONDS}s"
echo "tests: $((total - total_failed)) passed, $total_failed failed"
((${#failed[@]} == 0))
