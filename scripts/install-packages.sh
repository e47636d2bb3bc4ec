#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing.
#   install-packages.sh       building, running and testing
#   install-packages.sh run   building and running only
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages-run.txt")
[[ ${1:-} == run ]] || lists+=("$here/packages.txt")
mapfile -t packages < <(grep -hv '^#' "${lists[@]}")
# One query for all: dpkg names the installed ones, and complains about the
# others on stderr.
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null \
    | awk '$1 == "ii" { print $2 }')
missing=()
for package in "${packages[@]}"; do
    [[ " ${installed[*]} " == *" $package "* ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
