#!/usr/bin/env bash
# The main job: installs what it needs (the compiler and libraries of the
# Linux program, not the tests' tools nor the Windows cross compiler),
# builds the Linux command line alone, then performs a full programming run
# of a simulated Sorv chip with sample images, on real time, with a progress
# bar on a terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
source scripts/build-env.sh

echo "=== build: main-linux"
cmake --preset main-linux >/dev/null
cmake --build --preset main-linux -j "$jobs" --target sorvisp

sorvisp=build/main-linux/cli/sorvisp
work=build/demo
mkdir -p "$work"
echo "=== sample images"
"$sorvisp" sample --out "$work/samples" --force
echo "=== scan"
(cd "$work" && "../../$sorvisp" scan --config samples/Config.ini --sim mode=irom --log SorvISP_GUI.log)
echo "=== update"
(cd "$work" && "../../$sorvisp" update --config samples/Config.ini --sim mode=irom --verbose \
    --history history.jsonl --log SorvISP_GUI.log)
echo "=== the station's history: $work/history.jsonl"
(cd "$work" && "../../$sorvisp" history --history history.jsonl)
echo "=== the log: $work/SorvISP_GUI.log"
echo "The Windows programs (SorvISP.exe, sorvisp-cli.exe), built the same way:"
echo "  bash scripts/install-deps.sh windows"
echo "  cmake --preset main-windows && cmake --build --preset main-windows -j $jobs"
