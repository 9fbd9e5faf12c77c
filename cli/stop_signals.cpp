/*
 * Turns Ctrl-C, termination signals and Windows console events into a stop flag that the running
 * code polls, and remembers which kind came first for the exit code. The guard's constructor
 * resets the shared state and installs the handlers, and its destructor takes them out again. The
 * state is global, so only one guard may exist at a time.
 */
#include "cli/stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <csignal>
#endif

namespace sorv::cli {
namespace {

constexpr char kFirstInterrupt[] =
    "\nsorvisp: warning: interrupting now leaves the chip without valid firmware until the "
    "update is run again; press Ctrl-C again to stop the run safely\n";

enum Stop { kNone = 0, kInterrupt = 1, kTerminate = 2 };

// Shared with the handlers, so lock-free atomics only.
std::atomic<bool>* gStop = nullptr;
std::atomic<int> gStoppedBy{kNone};
std::atomic<bool> gRunActive{false};
std::atomic<bool> gWarned{false};
std::atomic<bool> gFinished{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void WriteError(const char* text, size_t length);

// Returns false when the interrupt only warned.
bool OnStop(Stop kind) {
    // The order of the tests matters: an interrupt outside a run stops at once and does not use up
    // the one warning.
    if (kind == kInterrupt && gRunActive.load() && !gWarned.exchange(true)) {
        WriteError(kFirstInterrupt, sizeof kFirstInterrupt - 1);
        return false;
    }
    int none = kNone;
    // Only the first stop is kept: a SIGTERM after a stopping Ctrl-C still gives kExitInterrupted.
    gStoppedBy.compare_exchange_strong(none, kind);
    if (gStop != nullptr) gStop->store(true);
    return true;
}

#ifdef _WIN32

void WriteError(const char* text, size_t length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

// Windows ends the process once this returns from a closing console, so
// it waits (within the few seconds Windows grants) for the run to finish.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT) {
        OnStop(kInterrupt);
        return TRUE;
    }
    OnStop(kTerminate);
    if (event != CTRL_BREAK_EVENT) {
        for (DWORD waited = 0; !gFinished.load() && waited < kCloseWaitMs; waited += 10)
            Sleep(10);
    }
    return TRUE;
}

#else

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Indexed like kStopSignals, so both need the same length and order.
struct sigaction gPrevious[3];

// Uses plain write, which a signal handler may call, unlike stdio; the loop finishes partial
// writes.
void WriteError(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void OnSignal(int signal) {
    OnStop(signal == SIGINT ? kInterrupt : kTerminate);
}

#endif

}  // namespace

void IgnoreBrokenPipes() {
#ifndef _WIN32
    // A write to a closed pipe then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

StopGuard::StopGuard(std::atomic<bool>& stop) {
    gStop = &stop;
    gStoppedBy = kNone;
    gRunActive = false;
    gWarned = false;
    gFinished = false;
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &gPrevious[i]);
#endif
}

StopGuard::~StopGuard() {
    // Set first, so a console-close handler still waiting in its loop can return.
    gFinished = true;
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &gPrevious[i], nullptr);
#endif
    // Cleared only after the handlers are out, as they store through it.
    gStop = nullptr;
}

void StopGuard::RunStarted() {
    gRunActive = true;
}

void StopGuard::RunFinished() {
    gRunActive = false;
    gFinished = true;
}

// Gives 0 when nothing stopped the run, even if an interrupt had warned.
int StopGuard::ExitCode() const {
    switch (gStoppedBy.load()) {
        case kInterrupt:
            return kExitInterrupted;
        case kTerminate:
            return kExitTerminated;
        default:
            return 0;
    }
}

}  // namespace sorv::cli
