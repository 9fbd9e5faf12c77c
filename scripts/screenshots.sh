#!/usr/bin/env bash
# Shows SorvISP.exe under Wine on a virtual screen with the simulated chip and
# saves what a user sees as PNG files: the file pane layout after "Get FW
# Version", the one-step layout, and runs in progress, completed and failed.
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

# One picture: a folder with the program, sample images and its settings;
# the steps are the driver's ("click ID", "until ID TEXT", "sleep S").
shoot() {
    local name=$1 settings=$2
    shift 2
    local work
    work=$(mktemp -d)
    cp "$build/app/dialog/SorvISP.exe" "$work/"
    (cd "$work" && "${wine[@]}" "$build/cli/sorvisp-cli.exe" sample --out . >/dev/null)
    printf '[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin\r\nFWFilePath=SorvISP_fw.bin\r\n%b' \
        "$settings" >"$work/Config.ini"
    # Another run on the chip's port first, when asked: the dialog then waits.
    local other=""
    if [ -n "${SHOT_OTHER_RUN:-}" ]; then
        (cd "$work" && "${wine[@]}" "$build/cli/sorvisp-cli.exe" update --config Config.ini \
            --log other.log >/dev/null 2>&1) &
        other=$!
        for _ in $(seq 100); do
            grep -q "Erasing flash... started" "$work/other.log" 2>/dev/null && break
            sleep 0.2
        done
    fi
    (cd "$work" && "${wine[@]}" SorvISP.exe >/dev/null 2>&1 &)
    "${driver[@]}" wait
    local step ran=0
    for step in "$@"; do
        [ "$step" = "click 1031" ] && ran=1
        case "$step" in
        sleep*) sleep "${step#sleep }" ;;
        *) eval "\"\${driver[@]}\" $step" ;;
        esac
    done
    sleep 0.5
    local id
    id=$(xwininfo -root -tree | awk '/"Sorv AUX-ISP Tool v2.2"/ {print $1; exit}')
    /usr/bin/import -window "$id" "$out/$name.png"
    # Let a run end before closing: the dialog refuses to close during one.
    [ $ran = 1 ] && { "${driver[@]}" until 1023 "ISP " >/dev/null || true; }
    "${driver[@]}" close
    [ -z "$other" ] || wait "$other" || true
    sleep 1
    rm -rf "$work"
    echo "$out/$name.png"
}

files='OneStepProgramming=0\r\nSimulatedChip=app,fw=1.2.3'
shoot files "$files\r\n" 'click 1033'
shoot one-step 'SimulatedChip=app,fw=1.2.3\r\n'
shoot run-progress "$files,process_ms=400\r\n" 'click 1031' 'until 1023 "payload... started"' 'sleep 3'
shoot run-completed "$files\r\n" 'click 1031' 'until 1023 "ISP completed!"'
shoot run-failed "$files,disconnect_after=300000\r\n" 'click 1031' 'until 1023 "ISP failed!"'
shoot run-after-failure "$files,after=payload:40%\r\n" 'click 1031' 'until 1023 "ISP completed!"'
shoot run-power-cycle "OneStepProgramming=0\r\nSimulatedChip=irom,after=driver-hung\r\n" 'click 1031' \
    'until 1023 "ISP failed!"'
# Another run holds the chip's port: the dialog starts nothing and names it.
SHOT_OTHER_RUN=1 shoot in-use "$files\r\n"
