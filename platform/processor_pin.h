#pragma once

#include <vector>

namespace sorv {

// The processors the process may run on (its affinity mask), in order;
// empty where the platform keeps no such mask for us.
std::vector<int> AllowedProcessors();

// Of `allowed`, the processor that the fewest of `taken` name (the earliest
// of a tie); -1 when `allowed` is empty.
int LeastTakenProcessor(const std::vector<int>& allowed, const std::vector<int>& taken);

// Keeps the calling thread on processor `cpu` from now on, so that its
// timers fire and its wake-ups land where it runs. Only on Linux, and only
// onto a processor of AllowedProcessors(); false (the thread stays as it
// was) otherwise.
bool PinThisThread(int cpu);

// The one processor the calling thread is kept on, or -1 while it may run on
// several.
int PinnedProcessor();

}  // namespace sorv
