#include "platform/worker_priority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace sorv {

#ifndef _WIN32
namespace {
// A nice value a little above the default of 0, as Windows' above-normal.
constexpr int kAboveNormalNice = -5;

// The kernel's scheduling attributes (sched_setattr(2)), which the C
// library does not declare everywhere.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};
// A run's thread wakes every few hundred microseconds for a moment's work:
// with a slice this short the scheduler (EEVDF, Linux 6.12 on) runs it as
// soon as it wakes rather than after a busy thread's slice, so a station's
// waits keep their length on a busy machine. Older kernels ignore it.
constexpr uint64_t kShortSliceNs = 100000;

void AskShortSlice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return;
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = nice;
    attr.runtime = kShortSliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0U);
}
}  // namespace
#endif

void RaiseThisThreadPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
#else
    // Linux keeps a nice value per thread; without the right to raise it the
    // call fails and the thread runs on at normal priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAboveNormalNice);
    AskShortSlice();
#endif
}

}  // namespace sorv
