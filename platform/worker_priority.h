#pragma once

namespace sorv {

// Puts the calling thread above normal priority (Windows), so a run's busy
// waits and sleeps keep their length while the machine is busy. Elsewhere an
// unprivileged process cannot raise it, and it stays as it is.
void RaiseThisThreadPriority();

}  // namespace sorv
