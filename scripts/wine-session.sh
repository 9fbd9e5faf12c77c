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
    wine_gui_setup
}

wine_down() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}

# What a GUI program under Xvfb needs in the prefix: Wine draws the title bars
# itself (there is no window manager), and "MS Shell Dlg" finds its fonts.
# Windows maps "MS Shell Dlg" to Microsoft Sans Serif, narrow glyphs on 6 by
# 13 pixel dialog units. Wine maps it to its Tahoma, whose glyphs are wider on
# the same units, so labels sized for Windows wrap; Wine's MS Sans Serif and
# Liberation Sans change the units themselves. DejaVu Sans Condensed keeps
# the units and is as narrow, so the dialogs show as on Windows.
wine_gui_setup() {
    local fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        </dev/null >/dev/null 2>&1
    local substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
    for name in "MS Shell Dlg" "Microsoft Sans Serif"; do
        /usr/lib/wine/wine64 reg add "$substitutes" /v "$name" /t REG_SZ \
            /d "DejaVu Sans Condensed" /f </dev/null >/dev/null 2>&1
    done
}
