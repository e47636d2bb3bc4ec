#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing.
#   install-packages.sh        building, running and testing
#   install-packages.sh run    building and running only
#   install-packages.sh bench  building, running, testing and the benchmark
# Starts and enables no service: a listed package that would start one
# (ser2net, which the benchmark starts itself) is installed with starting
# forbidden and then disabled.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages-run.txt")
case ${1:-} in
    run) ;;
    bench) lists+=("$here/packages.txt" "$here/packages-bench.txt") ;;
    "") lists+=("$here/packages.txt") ;;
    *) echo "usage: $0 [run|bench]" >&2; exit 2 ;;
esac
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

# Debian's maintainer scripts start a service only when policy-rc.d allows
# it; one that forbids all is put in place for the install, where there is
# none already.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\n# lpt-link: no service is started while its packages are installed\nexit 101\n' \
        | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    own_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}" || status=$?
((own_policy)) && "${sudo[@]}" rm -f "$policy"
((status == 0)) || exit $status

# Enabled at boot all the same: disabled again, also for later upgrades.
# Only the services of packages that this run installed.
for package in "${missing[@]}"; do
    while read -r unit; do
        "${sudo[@]}" deb-systemd-helper disable "$unit"
    done < <(dpkg -L "$package" | sed -n 's:^/\(usr/\)\?lib/systemd/system/\([^/@]*\.\(service\|socket\|timer\)\)$:\2:p')
    while read -r script; do
        "${sudo[@]}" update-rc.d "$script" disable >/dev/null
    done < <(dpkg -L "$package" | sed -n 's|^/etc/init\.d/||p')
done
