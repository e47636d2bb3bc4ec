#!/usr/bin/env bash
# Runs a command as another user (group the same number, no other groups),
# for the tests that show what a user without rights gets. The build tree
# may lie in a folder that only root may enter (a clone in /root, which is
# 0700 on Debian), where that user could not even load the programs: in a
# mount namespace of its own, the first such folder on the way to the tree
# is covered by an empty open one that holds only the tree. Nothing outside
# that namespace changes.
#
# usage: as-other-user.sh TREE UID -- COMMAND [ARG...]   (as root)
set -euo pipefail
(($# >= 4)) && [[ $3 == -- ]] || { echo "usage: $0 TREE UID -- COMMAND [ARG...]" >&2; exit 2; }
tree=$(realpath "$1")
uid=$2
shift 3
if [[ -z ${LPT_OTHER_USER_NS:-} ]]; then
    exec env LPT_OTHER_USER_NS=1 unshare --mount --propagation private "$0" "$tree" "$uid" -- "$@"
fi
unset LPT_OTHER_USER_NS

folder=
IFS=/ read -ra parts <<<"${tree#/}"
for part in "${parts[@]:0:${#parts[@]}-1}"; do
    folder+=/$part
    (($(stat -c %#a "$folder") & 1)) && continue
    # The tree stays reachable through the working directory while the
    # folder above it is covered.
    cd "$tree"
    mount -t tmpfs -o mode=0755 lpt-open-folder "$folder"
    mkdir -p "$tree"
    mount --no-canonicalize --bind . "$tree"
    cd /
    break
done
exec setpriv --reuid "$uid" --regid "$uid" --clear-groups -- "$@"
