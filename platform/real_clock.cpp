/*
 * Gives the program its real time source: sleeping, a monotonic counter, exact waits and the local
 * calendar time. One of two clocks is compiled in, built on the Win32 performance counter or on
 * CLOCK_MONOTONIC, and RealClock hands out its single instance. Both share SleepInSlices for
 * sleeps that a flag can end early. Counter values are ticks of CounterFrequency, so targets must
 * be computed from the same clock's CounterNow.
 */
#include "platform/clock.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#endif

namespace sorv {
namespace {

// A stoppable sleep looks at its flag this often.
constexpr uint32_t kStopCheckMs = 10;

// Sleeps in short slices until ms have passed on the counter or stop is set.
void SleepInSlices(Clock& clock, uint32_t ms, const std::atomic<bool>& stop) {
    // Multiplying before dividing keeps the precision: 25 ms at 10,000,000 ticks a second is
    // 250,000 ticks.
    const int64_t end = clock.CounterNow() + clock.CounterFrequency() * ms / 1000;
    while (!stop.load()) {
        const int64_t left = end - clock.CounterNow();
        if (left <= 0) return;
        // The added 1 turns a rest below a millisecond into a 1 ms sleep instead of a run of
        // zero-length ones. The end is measured on the counter, so slices that overrun do not add
        // up.
        const auto leftMs = static_cast<uint32_t>(left * 1000 / clock.CounterFrequency()) + 1;
        clock.Sleep(leftMs < kStopCheckMs ? leftMs : kStopCheckMs);
    }
}

#ifdef _WIN32
class Win32Clock final : public Clock {
  public:
    // The leading :: picks the Win32 function; without it the method would call itself.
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
        // The day of the year is the distance from midnight on 1 January. Both times are converted
        // as plain calendar values, so a daylight-saving change between them does not shift the
        // count.
        SYSTEMTIME jan1 = st;
        jan1.wMonth = 1;
        jan1.wDay = 1;
        jan1.wHour = jan1.wMinute = jan1.wSecond = jan1.wMilliseconds = 0;
        FILETIME fj;
        SystemTimeToFileTime(&jan1, &fj);
        const auto ticks = [](FILETIME f) {
            return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
        };
        // FILETIME counts 100 ns units. 1 February at noon is 31.5 days after 1 January, which
        // truncates to 31, so the count starts at 0.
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
constexpr unsigned long kTimerSlackNs = 1000;
constexpr int64_t kFirstMarginNs = 100000;
constexpr int64_t kMinMarginNs = 20000;
constexpr int64_t kMaxMarginNs = 250000;
constexpr int64_t kMinSleepNs = 20000;

class PosixClock final : public Clock {
  public:
    void Sleep(uint32_t ms) override {
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // An interrupted nanosleep writes the remaining time back into ts, so the loop sleeps only
        // the rest.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    void SleepUnless(uint32_t ms, const std::atomic<bool>& stop) override {
        SleepInSlices(*this, ms, stop);
    }
    int64_t CounterFrequency() override { return 1000000000; }
    int64_t CounterNow() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    void SpinUntil(int64_t target) override {
        while (CounterNow() < target) {
        }
    }
    // Sleeps until shortly before the target, then spins the rest: as exact
    // as a spin, but several waiting threads no longer need a core each. How
    // early to wake follows how late this thread's recent wake-ups were.
    void WaitUntil(int64_t target) override {
        // Timer slack belongs to a thread, so each thread sets it on its first wait. If that
        // fails, precise stays false and the whole wait is spun.
        thread_local const bool precise = prctl(PR_SET_TIMERSLACK, kTimerSlackNs) == 0;
        thread_local int64_t learnt = kFirstMarginNs;
        // A short wait keeps most of itself asleep whatever was learnt.
        const int64_t left = target - CounterNow();
        // With 100,000 ns left the margin is at most 50,000, so at least half is slept. With
        // 30,000 left it is 20,000, and the 10,000 before it are too short to sleep.
        const int64_t margin = std::min(learnt, std::max(left / 2, kMinMarginNs));
        const int64_t wake = target - margin;
        if (precise && left - margin > kMinSleepNs) {
            const timespec ts{static_cast<time_t>(wake / 1000000000),
                              static_cast<long>(wake % 1000000000)};
            // The wake time is absolute, so a retry after a signal does not lengthen the wait.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            const int64_t late = CounterNow() - wake;
            // The margin grows fast and shrinks slowly. From 100,000 ns, waking 80,000 late
            // doubles it to 200,000, while waking 60,000 late lowers it to 98,438.
            learnt = late > margin * 3 / 4 ? std::min(learnt * 2, kMaxMarginNs)
                                           : std::max(learnt - learnt / 64, kMinMarginNs);
        }
        // Runs after the sleep too, so the method does not return before the target.
        SpinUntil(target);
    }
    LocalTime LocalNow() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        localtime_r(&ts.tv_sec, &t);
        // tm counts years from 1900 and months from 0; tm_yday already starts at 0, as in the
        // Windows branch.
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
