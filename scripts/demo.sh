#!/usr/bin/env bash
# The main job: installs what it needs (the compilers and libraries of the
# programs, not the tests' tools), builds the Linux and Windows command
# lines, then performs a full programming run of a simulated Sorv chip with
# sample images, on real time, with a progress bar on a terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
source scripts/build-env.sh

for preset in main-linux main-windows; do
    echo "=== build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" --target sorvisp
done
echo "Windows program: build/main-windows/cli/sorvisp-cli.exe"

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
