#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only loopback, up:
# nothing else on the machine can hold its ports or reach them, and no
# traffic leaves. As root directly; as another user through a user
# namespace, the command running as that user again. The command gets
# LPT_OWN_NETWORK=1, so that a script that enters one at its start can
# tell that it is in it already.
#
# usage: with-own-network.sh [--address ADDRESS/PREFIX]... [--] COMMAND [ARG...]
#        with-own-network.sh --possible    (status 0 where one can be made)
#
# --address adds an address to loopback (127.0.0.2/8: getaddrinfo with
# AI_ADDRCONFIG finds no IPv4 address while 127.0.0.1 is the only one).
set -euo pipefail
PATH=$PATH:/usr/sbin:/sbin

back=()

if (($(id -u) == 0)); then
    enter=(unshare -n)
else
    # Root of a user namespace only long enough to set up loopback, then
    # this user again, inside a second one.
    enter=(unshare -rn)
    back=(unshare "--map-user=$(id -u)" "--map-group=$(id -g)" --)
fi
if [[ ${1:-} == --possible ]]; then
    exec "${enter[@]}" true 2>/dev/null
fi

addresses=()
while (($#)); do
    case $1 in
    --address) addresses+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "with-own-network.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if (($# == 0)); then
    echo "usage: with-own-network.sh [--address ADDRESS/PREFIX]... [--] COMMAND [ARG...]" >&2
    exit 2
fi

# shellcheck disable=SC2016 # expanded in the namespace
setup='ip link set lo up || exit 125
for address in $LPT_LOOPBACK_ADDRESSES; do ip address add "$address" dev lo || exit 125; done
unset LPT_LOOPBACK_ADDRESSES
exec "$@"'
LPT_OWN_NETWORK=1 LPT_LOOPBACK_ADDRESSES=${addresses[*]} \
    exec "${enter[@]}" bash -c "$setup" bash "${back[@]}" "$@"
