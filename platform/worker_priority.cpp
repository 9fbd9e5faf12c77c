#include "platform/worker_priority.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorv {

void RaiseThisThreadPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
#endif
}

}  // namespace sorv
