// The real clock's waits as a station makes them: N threads, each waiting
// again and again until 280 us after it started (an AUX transaction's link
// time) after a few microseconds of work, kept each on one of the process's
// processors as the station keeps its chips when they outnumber them. Per
// thread count: how late a wait ends on average and at its 99th
// percentile, and the CPU each thread burns a second. A few seconds a row,
// where bench/station.sh takes twenty minutes.
// Usage: taskset -c 13,14 wait_lateness [SECONDS] [THREADS...]   (3; 1 2 4 8 16)
#include <fmt/core.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/processor_pin.h"
#include "platform/worker_priority.h"

namespace {

constexpr int64_t kLinkNs = 280000;
constexpr int64_t kWorkNs = 3000;

double CpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void Row(size_t threads, double seconds) {
    sorv::Clock& clock = sorv::RealClock();
    const std::vector<int> processors = sorv::AllowedProcessors();
    const bool pin = threads > processors.size();
    std::vector<std::vector<int64_t>> lateness(threads);
    std::atomic<bool> go{false};
    const double cpuBefore = CpuSeconds();
    const int64_t end = clock.CounterNow() + static_cast<int64_t>(seconds * 1e9);
    std::vector<std::thread> workers;
    for (size_t k = 0; k < threads; ++k) {
        workers.emplace_back([&, k] {
            if (pin) sorv::PinThisThread(processors[k % processors.size()]);
            sorv::RaiseThisThreadPriority();
            while (!go) {
            }
            for (int64_t start = clock.CounterNow(); start < end; start = clock.CounterNow()) {
                while (clock.CounterNow() - start < kWorkNs) {
                }
                clock.WaitUntil(start + kLinkNs);
                lateness[k].push_back(clock.CounterNow() - start - kLinkNs);
            }
        });
    }
    go = true;
    for (auto& worker : workers)
        worker.join();
    const double cpu = CpuSeconds() - cpuBefore;
    std::vector<int64_t> all;
    for (const auto& each : lateness)
        all.insert(all.end(), each.begin(), each.end());
    std::ranges::sort(all);
    double sum = 0;
    for (const int64_t late : all)
        sum += static_cast<double>(late);
    fmt::print("| {} | {} | {} | {:.0f} | {:.2f} | {:.1f} | {:.3f} |\n", processors.size(), threads,
               pin ? "yes" : "no", static_cast<double>(all.size()) / seconds,
               sum / static_cast<double>(all.size()) / 1000,
               static_cast<double>(all[all.size() * 99 / 100]) / 1000,
               cpu / seconds / static_cast<double>(threads));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::vector<size_t> counts;
    for (int k = 2; k < argc; ++k)
        counts.push_back(static_cast<size_t>(std::atoi(argv[k])));
    if (counts.empty()) counts = {1, 2, 4, 8, 16};
    fmt::print(
        "| processors | threads | pinned | waits a second | late a wait, mean us | "
        "99th percentile us | CPU s per thread a second |\n|---|---|---|---|---|---|---|\n");
    for (const size_t n : counts)
        Row(n, seconds);
}
