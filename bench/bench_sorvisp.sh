# Sourced by the benchmarks that time the optimised sorvisp: builds it and
# gives $sorvisp, and a folder $work (removed at exit) with sample images in
# $work/s, where the runs keep their locks, logs and history.
bash scripts/install-deps.sh
source scripts/build-env.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${SORV_BENCH_JOBS:-4}" --target sorvisp >/dev/null
sorvisp=$PWD/build/bench/cli/sorvisp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sorvisp" sample --out "$work/s" >/dev/null
export SORV_LOCK_DIR=$work XDG_DATA_HOME=$work XDG_STATE_HOME=$work
