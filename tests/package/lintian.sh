#!/bin/sh
# lintian on the package: no error, and no hardening tag at any level
# (lintian shows some of them only as information).
out=$(lintian --fail-on error --display-info --tag-display-limit 0 "$@" 2>&1)
status=$?
printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q 'hardening-no-'; then
    echo "lintian: hardening tags above"
    exit 1
fi
exit $status
