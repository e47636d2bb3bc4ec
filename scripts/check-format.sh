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
differ=()
for file in "${files[@]}"; do
    clang-format "$file" | cmp -s - "$file" || differ+=("$file")
done
if ((${#differ[@]})); then
    echo "not formatted as .clang-format wants (scripts/check-format.sh --fix):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
