// CPU time per AUX transaction of a full update on the virtual clock, for
// each backend path: all of it (engine, backend, emulated driver and chip
// model together, so an upper bound for engine + backend), and the chip
// model alone (the same transactions replayed against a fresh chip). The
// replay reads its transactions from memory the run never touches, so at
// these sizes it can cost more than the chip's part of the run itself.
#include <benchmark/benchmark.h>
#include <time.h>

#include "bench/bench_run.h"
#include "platform/virtual_clock.h"

namespace sorv::bench {
namespace {

double ThreadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The chip's own work for a recorded run: every transaction again, each at
// the time it was made.
double ReplayCpuNs(const std::vector<sim::Transaction>& traffic, sim::Mode mode) {
    VirtualClock clock;
    uint8_t buffer[256];
    uint32_t got = 0;
    // The replay's own bookkeeping, taken off below.
    const double bookkeepingStart = ThreadCpuNs();
    for (const sim::Transaction& t : traffic) {
        clock.AdvanceUs(t.timeUs - clock.ElapsedUs());
        benchmark::DoNotOptimize(t.bytes.data());
    }
    const double bookkeepingNs = ThreadCpuNs() - bookkeepingStart;
    VirtualClock replayClock;
    sim::ChipModel replayChip(replayClock, {.mode = mode, .linkTime = false});
    const double start = ThreadCpuNs();
    for (const sim::Transaction& t : traffic) {
        replayClock.AdvanceUs(t.timeUs - replayClock.ElapsedUs());
        const auto n = static_cast<uint32_t>(t.bytes.size());
        sim::ChipModel& chip = replayChip;
        switch (t.kind) {
            case sim::TxKind::NativeRead:
                chip.NativeRead(t.address, buffer, n);
                break;
            case sim::TxKind::NativeWrite:
                chip.NativeWrite(t.address, t.bytes.data(), n);
                break;
            case sim::TxKind::DdcWrite:
                chip.DdcWrite(static_cast<uint8_t>(t.address), t.bytes.data(), n, false);
                break;
            case sim::TxKind::DdcRead:
                chip.DdcRead(static_cast<uint8_t>(t.address), buffer, sizeof buffer, &got);
                break;
        }
    }
    return ThreadCpuNs() - start - bookkeepingNs;
}

void FullRun(benchmark::State& state, GfxVendor vendor, sim::Mode mode) {
    double runNs = 0;
    double chipNs = 0;
    double transactions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VirtualClock clock;
        BenchRun run(clock, vendor, mode, false);
        if (!run.Prepare()) {
            state.SkipWithError("no chip found");
            return;
        }
        const uint64_t before = run.Chip().TransactionCount();
        state.ResumeTiming();
        const double start = ThreadCpuNs();
        const bool ok = run.Run();
        runNs += ThreadCpuNs() - start;
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("the run failed");
            return;
        }
        transactions += static_cast<double>(run.Chip().TransactionCount() - before);
        // The same run once more, recorded, for the chip's share.
        VirtualClock again;
        BenchRun recorded(again, vendor, mode, false);
        recorded.Prepare();
        recorded.Chip().RecordTraffic();
        recorded.Run();
        chipNs += ReplayCpuNs(recorded.Chip().Traffic(), mode);
        state.ResumeTiming();
    }
    state.counters["transactions"] = transactions / static_cast<double>(state.iterations());
    state.counters["all_us_per_tx"] = runNs / transactions / 1000.0;
    state.counters["chip_alone_us_per_tx"] = chipNs / transactions / 1000.0;
}

void Register() {
    for (const BackendPath& path : kBackendPaths) {
        for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
            const std::string name =
                std::string("FullRun/") + path.name + (mode == sim::Mode::Irom ? "/iROM" : "/App");
            benchmark::RegisterBenchmark(name.c_str(), FullRun, path.vendor, mode)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
        }
    }
}

}  // namespace
}  // namespace sorv::bench

int main(int argc, char** argv) {
    sorv::bench::Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
