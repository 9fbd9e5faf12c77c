#include "platform/processor_pin.h"

#include <algorithm>
#include <cstddef>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace sorv {

#ifdef __linux__
namespace {
std::vector<int> InSet(const cpu_set_t& set) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}
}  // namespace

std::vector<int> AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The process's mask is its first thread's; a pinned thread's own mask
    // is not what the process was given.
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return {};
    return InSet(set);
}

bool PinThisThread(int cpu) {
    const std::vector<int> allowed = AllowedProcessors();
    if (std::ranges::find(allowed, cpu) == allowed.end()) return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

int PinnedProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return -1;
    const std::vector<int> cpus = InSet(set);
    return cpus.size() == 1 ? cpus.front() : -1;
}
#else
std::vector<int> AllowedProcessors() {
    return {};
}
bool PinThisThread(int /*cpu*/) {
    return false;
}
int PinnedProcessor() {
    return -1;
}
#endif

int LeastTakenProcessor(const std::vector<int>& allowed, const std::vector<int>& taken) {
    int best = -1;
    auto fewest = static_cast<std::ptrdiff_t>(taken.size()) + 1;
    for (const int cpu : allowed) {
        const std::ptrdiff_t count = std::ranges::count(taken, cpu);
        if (count < fewest) {
            best = cpu;
            fewest = count;
        }
    }
    return best;
}

}  // namespace sorv
