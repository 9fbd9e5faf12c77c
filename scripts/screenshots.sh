#!/usr/bin/env bash
# Shows SorvISP.exe under Wine on a virtual screen with the simulated chip and
# saves what a user sees as PNG files: the file pane layout after "Get FW
# Version", and the one-step layout.
# Usage: scripts/screenshots.sh [OUT-DIR]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${SORV_SCREEN:-}" ]; then
    bash scripts/install-deps.sh
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target SorvISP dialog_driver sorvisp >/dev/null
    export SORV_SCREEN=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
source scripts/wine-session.sh
wine_up
trap wine_down EXIT
build=$PWD/build/windows
wine=(/usr/lib/wine/wine64)
driver=("${wine[@]}" "$build/tests/dialog_driver.exe")

# One layout: a folder with the program, sample images and its settings.
shoot() {
    local name=$1 settings=$2 action=$3
    local work
    work=$(mktemp -d)
    cp "$build/app/dialog/SorvISP.exe" "$work/"
    (cd "$work" && "${wine[@]}" "$build/cli/sorvisp.exe" sample --out . >/dev/null)
    printf '[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin\r\nFWFilePath=SorvISP_fw.bin\r\n%b' \
        "$settings" >"$work/Config.ini"
    (cd "$work" && "${wine[@]}" SorvISP.exe >/dev/null 2>&1 &)
    "${driver[@]}" wait
    [ -n "$action" ] && "${driver[@]}" click "$action"
    sleep 1
    local id
    id=$(xwininfo -root -tree | awk '/"Sorv AUX-ISP Tool v2.2"/ {print $1; exit}')
    /usr/bin/import -window "$id" "$out/$name.png"
    "${driver[@]}" close
    sleep 1
    rm -rf "$work"
    echo "$out/$name.png"
}

shoot files 'OneStepProgramming=0\r\nSimulatedChip=app,fw=1.2.3\r\n' 1033
shoot one-step 'SimulatedChip=app,fw=1.2.3\r\n' ''
