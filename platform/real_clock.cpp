#include "platform/clock.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/processor_pin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#endif

namespace sorv {
namespace {

// A stoppable sleep looks at its flag this often.
constexpr uint32_t kStopCheckMs = 10;

#ifdef _WIN32
// Sleeps in short slices until ms have passed on the counter or stop is set.
void SleepInSlices(Clock& clock, uint32_t ms, const std::atomic<bool>& stop) {
    const int64_t end = clock.CounterNow() + clock.CounterFrequency() * ms / 1000;
    while (!stop.load()) {
        const int64_t left = end - clock.CounterNow();
        if (left <= 0) return;
        const auto leftMs = static_cast<uint32_t>(left * 1000 / clock.CounterFrequency()) + 1;
        clock.Sleep(leftMs < kStopCheckMs ? leftMs : kStopCheckMs);
    }
}

class Win32Clock final : public Clock {
  public:
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
    void SleepUnless(uint32_t ms, const std::atomic<bool>& stop) override {
        SleepInSlices(*this, ms, stop);
    }
    int64_t CounterFrequency() override {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }
    int64_t CounterNow() override {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return c.QuadPart;
    }
    void SpinUntil(int64_t target) override {
        while (CounterNow() < target) {
        }
    }
    LocalTime LocalNow() override {
        SYSTEMTIME st;
        GetLocalTime(&st);
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        SYSTEMTIME jan1 = st;
        jan1.wMonth = 1;
        jan1.wDay = 1;
        jan1.wHour = jan1.wMinute = jan1.wSecond = jan1.wMilliseconds = 0;
        FILETIME fj;
        SystemTimeToFileTime(&jan1, &fj);
        const auto ticks = [](FILETIME f) {
            return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
        };
        constexpr uint64_t kTicksPerDay = 864000000000ULL;
        return LocalTime{st.wYear,
                         st.wMonth,
                         st.wDay,
                         st.wDayOfWeek,
                         static_cast<int>((ticks(ft) - ticks(fj)) / kTicksPerDay),
                         st.wHour,
                         st.wMinute,
                         st.wSecond,
                         st.wMilliseconds};
    }
};
using PlatformClock = Win32Clock;
#else
// A thread's timers fire this close to when they are asked for (the
// default, 50 us, would blur a wait of a few hundred microseconds)...
constexpr unsigned long kTimerSlackNs = 1000;
// ...unless more threads wait than the process has processors: then the
// kernel may fire them a little late, so that the timers of the threads on
// one processor expire together in one interrupt rather than each in its
// own. The margin below takes the slack in: 16 waiting threads on 2
// processors were late by half as much per wait as with 1 us (by a third,
// kept each on one processor as a station keeps its chips).
constexpr unsigned long kSharedTimerSlackNs = 25000;
// How early a wait wakes to spin the rest: about the 90th percentile of
// this thread's recent oversleeps, but never more than twice their 10th.
// The quickest wake-ups are the timer's own lateness, which other threads
// do not change; the slow ones waited for a processor, and a longer spin
// would only keep that processor from the next thread. So the spin does
// not grow with the threads that share the processors.
constexpr int64_t kFirstMarginNs = 50000;
constexpr int64_t kMinMarginNs = 5000;
constexpr int64_t kMaxMarginNs = 100000;
constexpr int64_t kFirstQuickNs = 20000;
constexpr int64_t kMinQuickNs = 1000;
// A running quantile moves by the large step towards the side that is 1 in
// 10 and by the small one towards the other.
constexpr int64_t kLargeStepNs = 900;
constexpr int64_t kSmallStepNs = 100;
constexpr int64_t kMarginPerQuick = 2;
// A wait shorter than this past the margin is spun whole.
constexpr int64_t kMinSleepNs = 10000;
// The spin yields until this close to the target: a thread it yields to
// would hold the processor past it.
constexpr int64_t kNoYieldNs = 5000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kStopCheckNs = kStopCheckMs * kNsPerMs;

// The threads in a short wait (WaitUntil) on this clock now, the caller's
// included once it is in its own; a long sleep takes no processor.
std::atomic<size_t> waitingThreads{0};
class InWait {
  public:
    InWait() { waitingThreads.fetch_add(1, std::memory_order_relaxed); }
    ~InWait() { waitingThreads.fetch_sub(1, std::memory_order_relaxed); }
    InWait(const InWait&) = delete;
    InWait& operator=(const InWait&) = delete;
};

// Sets the thread's timer slack for the threads that wait now; false where
// the kernel takes none, so that a sleep would be too late to spin after.
bool PreciseTimers() {
    thread_local unsigned long slack = 0;
    // Not knowing the processors, the timers stay precise.
    static const size_t processors = AllowedProcessors().empty()
                                         ? std::numeric_limits<size_t>::max()
                                         : AllowedProcessors().size();
    const unsigned long wanted = waitingThreads.load(std::memory_order_relaxed) > processors
                                     ? kSharedTimerSlackNs
                                     : kTimerSlackNs;
    if (wanted != slack && prctl(PR_SET_TIMERSLACK, wanted) == 0) slack = wanted;
    return slack != 0;
}

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// Sleeps until the monotonic clock reads at least `until`; a signal does
// not cut it short.
void SleepUntilNs(int64_t until) {
    const timespec ts{static_cast<time_t>(until / kNsPerSecond),
                      static_cast<long>(until % kNsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

class PosixClock final : public Clock {
  public:
    // Against an absolute end, so that neither rounding nor a signal can
    // make a sleep shorter or longer than asked.
    void Sleep(uint32_t ms) override {
        PreciseTimers();
        SleepUntilNs(MonotonicNs() + int64_t{ms} * kNsPerMs);
    }
    void SleepUnless(uint32_t ms, const std::atomic<bool>& stop) override {
        PreciseTimers();
        const int64_t end = MonotonicNs() + int64_t{ms} * kNsPerMs;
        for (int64_t now = MonotonicNs(); now < end && !stop.load(); now = MonotonicNs()) {
            SleepUntilNs(std::min(end, now + kStopCheckNs));
        }
    }
    int64_t CounterFrequency() override { return kNsPerSecond; }
    int64_t CounterNow() override { return MonotonicNs(); }
    void SpinUntil(int64_t target) override {
        while (CounterNow() < target) {
        }
    }
    // Sleeps until shortly before the target, then spins the rest, yielding
    // to any thread that is ready but in the last microseconds: as exact as
    // a spin, while many waiting threads share a few processors. The spin is the margin at most,
    // and the margin follows only the timer's own lateness.
    void WaitUntil(int64_t target) override {
        const InWait waiting;
        thread_local int64_t margin = kFirstMarginNs;
        thread_local int64_t quick = kFirstQuickNs;
        const int64_t wake = target - margin;
        if (PreciseTimers() && wake - CounterNow() > kMinSleepNs) {
            SleepUntilNs(wake);
            const int64_t late = CounterNow() - wake;
            quick =
                late > quick ? quick + kSmallStepNs : std::max(quick - kLargeStepNs, kMinQuickNs);
            const int64_t most = std::min(kMaxMarginNs, quick * kMarginPerQuick);
            margin = late > margin ? margin + kLargeStepNs : margin - kSmallStepNs;
            margin = std::clamp(margin, kMinMarginNs, std::max(most, kMinMarginNs));
        }
        for (int64_t now = CounterNow(); now < target; now = CounterNow()) {
            if (target - now > kNoYieldNs) sched_yield();
        }
    }
    LocalTime LocalNow() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        localtime_r(&ts.tv_sec, &t);
        return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                         t.tm_wday,        t.tm_yday,    t.tm_hour,
                         t.tm_min,         t.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
    }
};
using PlatformClock = PosixClock;
#endif

}  // namespace

Clock& RealClock() {
    static PlatformClock clock;
    return clock;
}

}  // namespace sorv
