#!/usr/bin/env bash
# Helpers for running the Windows build under Wine: a prefix inside the build
# tree, created on first use, and one wine server kept up for a whole test run
# (without it every program start waits for Wine's background processes).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${SORV_WINEPREFIX:-$here/build/windows/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_up() {
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
}

wine_down() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
