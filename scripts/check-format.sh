#!/usr/bin/env bash
# Every C and C++ source in the repository as .clang-format wants it; names
# the files that differ and exits 1. With --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
    clang-format -i "${files[@]}"
    exit 0
fi
# One clang-format for all: its start-up, not the formatting, is most of
# the time. It reports each place that differs as "file:line:col: error: ...".
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) && exit 0
mapfile -t differ < <(sed -n 's/^\([^: ]*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$report" | sort -u)
if ((${#differ[@]} == 0)); then
    # Not a difference of format: clang-format itself failed.
    echo "$report" >&2
    exit 1
fi
echo "not formatted as .clang-format wants (scripts/check-format.sh --fix):" >&2
printf '  %s\n' "${differ[@]}" >&2
exit 1
