#include "cli/context/stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>
#endif

namespace sorv::cli {
namespace {

// Written from a signal handler, so whole at compile time.
#ifdef _WIN32
#define SORV_INTERRUPT_PREFIX "\nsorvisp-cli: warning: "
#else
#define SORV_INTERRUPT_PREFIX "\nsorvisp: warning: "
#endif
constexpr char kFirstInterrupt[] = SORV_INTERRUPT_PREFIX
    "interrupting now leaves the chip without valid firmware until the update is run again; "
    "press Ctrl-C again to stop the run safely\n";

// What stopped the run: a signal number, or one of these (Windows events).
enum Stop { kNone = 0, kInterrupt = -1, kTerminate = -2 };

// Shared with the handlers, so lock-free atomics only.
std::atomic<bool>* gStop = nullptr;
std::atomic<int> gStoppedBy{kNone};
std::atomic<bool> gRunActive{false};
std::atomic<bool> gWarned{false};
std::atomic<bool> gFinished{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void WriteError(const char* text, size_t length);

// Returns false when the interrupt only warned.
bool OnStop(int kind) {
    if (kind == kInterrupt && gRunActive.load() && !gWarned.exchange(true)) {
        WriteError(kFirstInterrupt, sizeof kFirstInterrupt - 1);
        return false;
    }
    int none = kNone;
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

// Every signal whose default action ends the process and that comes from
// outside (faults such as SIGSEGV are not requests to stop), the real-time
// ones added at start.
constexpr int kStopSignals[] = {
    SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

std::vector<int> StopSignals() {
    std::vector<int> all(std::begin(kStopSignals), std::end(kStopSignals));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        all.push_back(s);
    return all;
}

std::vector<std::pair<int, struct sigaction> > gPrevious;

void WriteError(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void OnSignal(int signal) {
    OnStop(signal == SIGINT ? kInterrupt : signal);
}

#endif

}  // namespace

void OpenClosedStandardStreams() {
#ifndef _WIN32
    // A closed 0, 1 or 2 would be the next file opened: the log would take
    // stdout's place and get the console's text.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
#endif
}

void IgnoreWriteSignals() {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write fails and is warned about; the run goes on.
    std::signal(SIGXFSZ, SIG_IGN);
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
    gPrevious.clear();
    for (const int signal : StopSignals()) {
        struct sigaction previous {};
        if (sigaction(signal, &action, &previous) == 0) gPrevious.emplace_back(signal, previous);
    }
#endif
}

StopGuard::~StopGuard() {
    gFinished = true;
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
    for (const auto& [signal, previous] : gPrevious)
        sigaction(signal, &previous, nullptr);
    gPrevious.clear();
#endif
    gStop = nullptr;
}

void StopGuard::RunStarted() {
    gRunActive = true;
}

void StopGuard::RunFinished() {
    gRunActive = false;
    gFinished = true;
}

int StopGuard::ExitCode() const {
    const int by = gStoppedBy.load();
    switch (by) {
        case kNone:
            return 0;
        case kInterrupt:
            return kExitInterrupted;
        case kTerminate:
            return kExitTerminated;
        default:
            break;
    }
#ifndef _WIN32
    // A hang-up is a request to terminate, as it always was here.
    if (by == SIGHUP) return kExitTerminated;
#endif
    return 128 + by;
}

int StopGuard::SignalExitCode() const {
    if (const int code = ExitCode()) return code;
    return gWarned.load() ? kExitInterrupted : 0;
}

}  // namespace sorv::cli
