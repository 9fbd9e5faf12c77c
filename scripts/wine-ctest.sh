#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, with one wine server for the
# whole run. Run it inside a virtual X screen for the dialog's tests:
#   xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/wine-ctest.sh [ctest options]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh
wine_up
trap wine_down EXIT
ctest --preset windows -j "$(nproc)" "$@"
