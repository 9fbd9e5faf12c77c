#!/usr/bin/env bash
# Installs the Debian packages a job needs, when missing. Quiet and quick
# when everything is present. Needs root on a fresh machine.
# Usage: scripts/install-deps.sh [main|windows|all]
#   main: what the main job needs (scripts/demo.sh): the compiler of the
#         Linux program and the libraries it is built from;
#   windows: that and what the Windows programs are built with (the mingw-w64
#         cross compiler, ImageMagick for their icon);
#   all (the default): those and everything the tests, the release files and
#         the benchmarks use (GoogleTest, Wine, Xvfb, sanitizers, QEMU and a
#         kernel, lintian, ansible-core, ...).
set -euo pipefail

main=(
    cmake ninja-build g++ ccache
    libfmt-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libgcrypt20-dev
)
windows=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
    imagemagick # draws the programs' icon
)
tests=(
    git googletest libgtest-dev libgmock-dev
    wine64 wine fonts-wine fonts-dejavu-extra xvfb xauth x11-apps
    clang libclang-rt-14-dev libbenchmark-dev
    dpkg-dev lintian scdoc zip unzip man-db bash-completion ansible-core bc python3
    osslsigncode openssl minisign
    pkg-config libfuse3-dev fuse3
    qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static make cpio xz-utils
    kmod acl util-linux
)

case "${1:-all}" in
main) packages=("${main[@]}") ;;
windows) packages=("${main[@]}" "${windows[@]}") ;;
all) packages=("${main[@]}" "${windows[@]}" "${tests[@]}") ;;
*)
    echo "usage: scripts/install-deps.sh [main|windows|all]" >&2
    exit 2
    ;;
esac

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
