// Wall time of a full update on the real clock against the protocol's lower
// bound: the same run on the virtual clock, where the tool costs nothing and
// only the link's time and the pauses the protocol and backend ask for pass.
//
// Usage: run_bound [PATH...]   (sim nvidia amd intel intel-igcl linux; all by default)
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "platform/virtual_clock.h"
#include "platform/worker_priority.h"

namespace sorv::bench {
namespace {

struct Bound {
    bool ok = false;
    size_t transactions = 0;
    double linkS = 0;
    double pausesS = 0;
    double elapsedS = 0;
};

// The run on the virtual clock, its bound taken from its own transaction
// list and pauses.
Bound LowerBound(GfxVendor vendor, sim::Mode mode) {
    VirtualClock clock;
    BenchRun run(clock, vendor, mode);
    Bound b;
    if (!run.Prepare()) return b;
    run.Chip().RecordTraffic();
    clock.ClearPauses();
    const int64_t start = clock.ElapsedUs();
    b.ok = run.Run();
    b.elapsedS = static_cast<double>(clock.ElapsedUs() - start) / 1e6;
    const auto traffic = run.Chip().Traffic();
    b.transactions = traffic.size();
    for (const sim::Transaction& t : traffic)
        b.linkS += static_cast<double>(sim::TransactionLinkUs(
                       t.kind, static_cast<uint32_t>(t.bytes.size()), t.reply)) /
                   1e6;
    for (const Pause& p : clock.Pauses())
        b.pausesS += p.Ms() / 1000.0;
    // Nothing else moves the virtual clock: the sum is the run's duration.
    if (std::abs(b.linkS + b.pausesS - b.elapsedS) > 1e-3) {
        fmt::print(stderr, "link {:.6f} s + pauses {:.6f} s is not the run's {:.6f} s\n", b.linkS,
                   b.pausesS, b.elapsedS);
        b.ok = false;
    }
    return b;
}

// The real clock, noting how far its sleeps overshoot what was asked.
class MeasuringClock final : public Clock {
  public:
    void Sleep(uint32_t ms) override {
        Measure(ms, [&] { real_.Sleep(ms); });
    }
    void SleepUnless(uint32_t ms, const std::atomic<bool>& stop) override {
        Measure(ms, [&] { real_.SleepUnless(ms, stop); });
    }
    int64_t CounterFrequency() override { return real_.CounterFrequency(); }
    int64_t CounterNow() override { return real_.CounterNow(); }
    void SpinUntil(int64_t target) override { real_.SpinUntil(target); }
    void WaitUntil(int64_t target) override { real_.WaitUntil(target); }
    void PassUs(int64_t us, int64_t since) override { real_.PassUs(us, since); }
    LocalTime LocalNow() override { return real_.LocalNow(); }

    double SleepOvershootS() const {
        return static_cast<double>(sleepOvershoot) / static_cast<double>(real_.CounterFrequency());
    }
    int64_t sleepOvershoot = 0;
    int sleeps = 0;

  private:
    template <class Pause>
    void Measure(uint32_t ms, Pause pause) {
        const int64_t start = real_.CounterNow();
        pause();
        sleepOvershoot += real_.CounterNow() - start - real_.CounterFrequency() * ms / 1000;
        ++sleeps;
    }

    Clock& real_ = RealClock();
};

struct Measured {
    bool ok = false;
    uint64_t transactions = 0;
    double wallS = 0;
    double sleepOvershootS = 0;
    int sleeps = 0;
};

Measured OnTheRealClock(GfxVendor vendor, sim::Mode mode) {
    MeasuringClock clock;
    BenchRun run(clock, vendor, mode);
    Measured m;
    if (!run.Prepare()) return m;
    const uint64_t before = run.Chip().TransactionCount();
    const auto start = std::chrono::steady_clock::now();
    m.ok = run.Run();
    m.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.transactions = run.Chip().TransactionCount() - before;
    m.sleepOvershootS = clock.SleepOvershootS();
    m.sleeps = clock.sleeps;
    return m;
}

bool Wanted(const char* name, int argc, char** argv) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

}  // namespace
}  // namespace sorv::bench

int main(int argc, char** argv) {
    using namespace sorv;
    using namespace sorv::bench;
    // As sorvisp's worker does, so pauses keep their length under load.
    RaiseThisThreadPriority();
    fmt::print(
        "| path | mode | transactions (bound / measured) | link s | pauses s | bound s | "
        "measured s | ratio | sleeps, overshoot ms |\n|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const BackendPath& path : kBackendPaths) {
        if (!Wanted(path.name, argc, argv)) continue;
        for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
            const char* modeName = mode == sim::Mode::Irom ? "iROM" : "App";
            const Bound b = LowerBound(path.vendor, mode);
            const Measured m = OnTheRealClock(path.vendor, mode);
            if (!b.ok || !m.ok) {
                fmt::print("| {} | {} | the run failed | | | | | | |\n", path.name, modeName);
                ++failures;
                continue;
            }
            fmt::print(
                "| {} | {} | {} / {} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.4f} | {}, {:.1f} |\n",
                path.name, modeName, b.transactions, m.transactions, b.linkS, b.pausesS,
                b.linkS + b.pausesS, m.wallS, m.wallS / (b.linkS + b.pausesS), m.sleeps,
                m.sleepOvershootS * 1000);
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
