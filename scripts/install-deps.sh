#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Quiet and quick when everything is present. Needs root on a fresh machine.
set -euo pipefail

packages=(
    cmake ninja-build g++ git
    libfmt-dev libcli11-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine fonts-wine fonts-dejavu-extra xvfb xauth x11-apps imagemagick
    clang libclang-rt-14-dev libbenchmark-dev ccache
    dpkg-dev lintian scdoc zip unzip man-db bash-completion ansible-core bc python3
    pkg-config libfuse3-dev fuse3 zlib1g-dev libz-mingw-w64-dev
    qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static make cpio xz-utils
    kmod acl util-linux
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing packages and not root; run as root or install: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another install holding the package manager is waited for, not failed on.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
