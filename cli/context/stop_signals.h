#pragma once

#include <atomic>

namespace sorv::cli {

// A broken pipe on stdout, or a file grown past the size limit, must never
// end a run: its writes just fail.
void IgnoreWriteSignals();
// Standard streams closed at start are opened on the null device.
void OpenClosedStandardStreams();

// While alive, interruption stops the chip work through the flag instead of
// ending the process: SIGTERM, SIGHUP and every other signal that would end
// the process (Windows: Ctrl-Break, closing the console, log-off, shutdown)
// stop at once; SIGINT (Ctrl-C) stops at once before the run, and during it
// only warns the first time, since a stopped run leaves the chip without
// valid firmware. One guard at a time.
class StopGuard {
  public:
    explicit StopGuard(std::atomic<bool>& stop);
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

    void RunStarted();
    // The run has ended and everything is written: a closing console may
    // now end the process.
    void RunFinished();
    // 130 after SIGINT, 143 after SIGTERM or SIGHUP, 128 + n after another
    // signal n, 0 when nothing stopped.
    int ExitCode() const;
    // As ExitCode, and 130 after a Ctrl-C that only warned: a station starts
    // no further chip once any signal came.
    int SignalExitCode() const;
};

inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;

}  // namespace sorv::cli
