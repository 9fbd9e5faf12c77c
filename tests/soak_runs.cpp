// Many consecutive updates in one process, engine and backend reused as the
// dialog reuses them, on the virtual clock; the heap in use is reported at
// the start and the end and must not grow. Run it under the leak checker
// (bench/soak.sh does).
//
// Usage: soak_runs [RUNS] [PATH]   (1000, sim; or nvidia amd intel intel-igcl linux)
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/simulated_run.h"
#include "images/sample_images.h"
#include "platform/virtual_clock.h"

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer's runtime counts what its allocator hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace sorv;

// Bytes the program holds on the heap now.
size_t HeapInUse() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks and mapped ones
#else
    return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* pathName = argc > 2 ? argv[2] : "sim";
    const BackendPath* path = nullptr;
    for (const BackendPath& p : kBackendPaths) {
        if (std::strcmp(p.name, pathName) == 0) path = &p;
    }
    if (runs < 20 || path == nullptr) {
        fmt::print(stderr,
                   "usage: soak_runs [RUNS >= 20] [sim|nvidia|amd|intel|intel-igcl|linux]\n");
        return 2;
    }
    const auto driver = MakeSampleDriver({.segments = {6000}});
    const auto fw = MakeSampleFw({.version = 0x02010700, .segments = {600000}});

    VirtualClock clock;
    // A chip in iROM mode; after the first run it runs its new firmware.
    SimulatedRun soak(clock, path->vendor, {});
    if (!soak.Select()) {
        fmt::print(stderr, "no chip found on {}\n", path->name);
        return 1;
    }
    IspEngine& engine = soak.engine;

    // Said first, so that standard output's buffer is in place before the
    // heap is measured. The first runs settle what is allocated once; from
    // then on every run must give back what it takes.
    fmt::print("{} updates over {}\n", runs, path->name);
    std::fflush(stdout);
    constexpr int kSettleRuns = 10;
    size_t settled = 0;
    const size_t start = HeapInUse();
    for (int run = 1; run <= runs; ++run) {
        const bool ok = soak.LoadImages(driver, fw) && engine.RunIsp();
        if (!ok) {
            fmt::print(stderr, "run {} failed\n", run);
            return 1;
        }
        clock.ClearPauses();  // the test clock's own record of every pause
        if (run == kSettleRuns) settled = HeapInUse();
        if (run % 100 == 0 || std::getenv("SORV_SOAK_EVERY"))
            fmt::print("run {}: {} bytes in use\n", run, HeapInUse());
    }
    const size_t end = HeapInUse();
    fmt::print("heap in use: {} bytes at the start, {} after {} runs, {} at the end\n", start,
               settled, kSettleRuns, end);
    if (end > settled) {
        fmt::print(stderr, "the heap grew by {} bytes over {} runs\n", end - settled,
                   runs - kSettleRuns);
        return 1;
    }
    return 0;
}
