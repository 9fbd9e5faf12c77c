#!/usr/bin/env bash
# Puts the stand-in vendor libraries into the test prefix's system folder and
# registers the COM server (install), or takes them away again (remove).
# Only the Wine prefix inside the build tree changes.
# Usage: standins.sh install|remove FOLDER-OF-THE-BUILT-STAND-INS
set -euo pipefail
action=$1
built=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/wine-session.sh"
wine=("$root/scripts/wine-run.sh")
system32=$WINEPREFIX/drive_c/windows/system32
server='C:\windows\system32\sorv_cui_standin.dll'
libraries=(nvapi64.dll atiadlxx.dll ControlLib.dll sorv_cui_standin.dll)

[ -d "$system32" ] || "${wine[@]}" wineboot -i </dev/null >/dev/null 2>&1
case "$action" in
install)
    for f in "${libraries[@]}"; do cp "$built/$f" "$system32/$f"; done
    # Once more if Wine was busy starting another program.
    if ! "${wine[@]}" regsvr32 /s "$server" </dev/null; then
        echo "regsvr32 failed ($?), trying again" >&2
        sleep 1
        "${wine[@]}" regsvr32 /s "$server" </dev/null || {
            echo "error: regsvr32 could not register $server" >&2
            exit 1
        }
    fi
    echo "stand-ins installed in $system32"
    ;;
remove)
    if [ -f "$system32/sorv_cui_standin.dll" ]; then
        "${wine[@]}" regsvr32 /s /u "$server" </dev/null
    fi
    for f in "${libraries[@]}"; do rm -f "$system32/$f"; done
    echo "stand-ins removed from $system32"
    ;;
*)
    echo "usage: $0 install|remove FOLDER" >&2
    exit 2
    ;;
esac
