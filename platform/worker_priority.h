#pragma once

namespace sorv {

// Puts the calling thread above normal priority, so a run's busy waits and
// sleeps keep their length while the machine is busy. Where the process may
// not raise it (Linux without CAP_SYS_NICE), it stays as it is.
void RaiseThisThreadPriority();

}  // namespace sorv
