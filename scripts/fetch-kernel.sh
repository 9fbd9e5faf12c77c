#!/usr/bin/env bash
# Fetches a Debian kernel series built for Debian 12 (6.12: bookworm-security
# and bookworm-backports carry Debian 13's kernel so) into build/kernels/:
# the newest linux-image-<V>+deb12-amd64-unsigned, its headers and kbuild,
# downloaded and unpacked there, never installed: this machine's /boot,
# /lib/modules and boot loader stay as they are. The headers' absolute
# paths are pointed into the folder, and depmod indexes its modules.
# Prints the unpacked root on its last line.
# Usage: scripts/fetch-kernel.sh 6.12
# Exit status 3: the packages are not in this machine's package lists or
# could not be fetched.
set -euo pipefail
cd "$(dirname "$0")/.."
series=${1:?usage: scripts/fetch-kernel.sh SERIES (e.g. 6.12)}
# The whole argument, not a pattern: it goes into apt's regular expression.
if ! [[ $series =~ ^[0-9]{1,2}\.[0-9]{1,3}$ ]]; then
    echo "fetch-kernel: '$series' is not a kernel series such as 6.12" >&2
    exit 2
fi
esc=${series//./\\.}
version=$(apt-cache search --names-only "^linux-image-${esc}\.[0-9]+\+deb12-amd64-unsigned\$" |
    awk '{print $1}' | sed -e 's/^linux-image-//' -e 's/-amd64-unsigned$//' | sort -V | tail -1)
if [ -z "$version" ]; then
    echo "fetch-kernel: no linux-image-${series}.*+deb12-amd64-unsigned in this machine's" \
        "package lists (apt-get update; bookworm-security or bookworm-backports)" >&2
    exit 3
fi
kver=$version-amd64
dest=build/kernels/$kver
if [ -f "$dest/ready" ]; then
    echo "$(cd "$dest/root" && pwd)"
    exit 0
fi
rm -rf "$dest" && mkdir -p "$dest/debs" "$dest/root"
dest=$(cd "$dest" && pwd)
echo "=== fetch-kernel: $kver" >&2
# apt's sandbox user cannot write into a root-owned build folder: a
# warning, not a failure.
if ! (cd "$dest/debs" && apt-get download -q "linux-image-$kver-unsigned" "linux-headers-$kver" \
    "linux-headers-$version-common" "linux-kbuild-$version" >&2 2>"$dest/download.log"); then
    cat "$dest/download.log" >&2
    echo "fetch-kernel: the $kver packages could not be fetched" >&2
    exit 3
fi
for deb in "$dest"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dest/root"
done
root=$dest/root
sed -i "s|^include /usr/src/|include $root/usr/src/|" "$root/usr/src/linux-headers-$kver/Makefile"
ln -sfn "$root/usr/src/linux-headers-$kver" "$root/lib/modules/$kver/build"
/sbin/depmod -b "$root" "$kver"
rm -rf "$dest/debs"
touch "$dest/ready"
echo "$root"
