#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a prefix kept inside
# the build tree so that no test touches the user's own Wine set-up.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${SORV_WINEPREFIX:-$here/build/windows/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
