#include "platform/worker_priority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sorv {

#ifndef _WIN32
namespace {
// A nice value a little above the default of 0, as Windows' above-normal.
constexpr int kAboveNormalNice = -5;
}  // namespace
#endif

void RaiseThisThreadPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
#else
    // Linux keeps a nice value per thread; without the right to raise it the
    // call fails and the thread runs on at normal priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAboveNormalNice);
#endif
}

}  // namespace sorv
