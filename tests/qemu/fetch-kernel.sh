#!/usr/bin/env bash
# Debian's own kernel for the QEMU guest, unpacked into DIR: the package
# that linux-image-amd64 depends on, downloaded (not installed: that would
# build an initramfs for this machine and pull in udev) and unpacked with
# dpkg-deb, and the ELF vmlinux taken out of its bzImage. Does nothing when
# DIR already holds one.
set -euo pipefail
dir=${1:?usage: $0 DIR}
[[ -s $dir/vmlinux ]] && exit 0
package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
[[ -n $package ]] || { echo "apt-cache names no kernel for linux-image-amd64 (apt-get update?)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir/root"
(cd "$dir" && apt-get download "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
deb=$(echo "$dir"/*.deb)
[[ -f $deb ]] || { echo "apt-get download $package failed" >&2; exit 1; }
dpkg-deb -x "$deb" "$dir/root"
rm -f "$deb"
# The ELF inside the bzImage boots directly (PVH), some seconds sooner under
# emulation than the bzImage with its decompressor.
image=$(echo "$dir"/root/boot/vmlinuz-*)
offset=$(LC_ALL=C grep -obUa $'\xfd7zXZ' "$image" | head -n 1 | cut -d: -f1)
[[ -n $offset ]] || { echo "no xz payload in $image" >&2; exit 1; }
# xz stops at the end of the stream and complains about what follows it.
tail -c +$((offset + 1)) "$image" | xz -dcq >"$dir/vmlinux.new" 2>/dev/null || true
[[ $(head -c 4 "$dir/vmlinux.new" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || { echo "no ELF kernel in $image" >&2; exit 1; }
mv "$dir/vmlinux.new" "$dir/vmlinux"
echo "$package" >"$dir/package"
