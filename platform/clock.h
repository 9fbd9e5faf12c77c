#pragma once

#include <atomic>
#include <cstdint>

namespace sorv {

// Wall-clock reading as the platform's local-time call gives it.
struct LocalTime {
    int year = 0;
    int month = 0;      // 1..12
    int day = 0;        // 1..31
    int dayOfWeek = 0;  // 0 = Sunday
    int dayOfYear = 0;  // 0 = 1 January
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Every pause and every time stamp goes through a clock, so that tests can run
// the whole tool on virtual time and still see each pause it took.
class Clock {
  public:
    virtual ~Clock() = default;
    // Yields the thread for at least ms milliseconds.
    virtual void Sleep(uint32_t ms) = 0;
    // As Sleep, but returns early once stop is set. Time that only moves
    // when paused cannot be cut short, so by default the whole pause passes.
    virtual void SleepUnless(uint32_t ms, const std::atomic<bool>& /*stop*/) { Sleep(ms); }
    // The high-resolution performance counter.
    virtual int64_t CounterFrequency() = 0;
    virtual int64_t CounterNow() = 0;
    // Busy-waits, never yielding, until the counter is at or past target.
    virtual void SpinUntil(int64_t target) = 0;
    // Returns once the counter is at or past target, no later than a spin
    // would; a clock that can sleep that precisely gives the processor away
    // for most of the wait.
    virtual void WaitUntil(int64_t target) { SpinUntil(target); }
    // Time a transfer occupies from counter value `since`, such as an AUX
    // transaction on the link: not a pause the tool chose, so a virtual
    // clock only moves on. Work done since then overlaps it.
    virtual void PassUs(int64_t us, int64_t since) {
        WaitUntil(since + CounterFrequency() * us / 1000000);
    }
    virtual LocalTime LocalNow() = 0;
};

// The process's real clock.
Clock& RealClock();

// Pause in milliseconds: sleeps from 50 ms up, waits on the performance
// counter below (Clock::WaitUntil), returns at once for 0. A sleep ends early once stop is set.
void DelayMs(Clock& clock, uint16_t ms, const std::atomic<bool>* stop = nullptr);

// Pause in microseconds: always a busy wait; returns at once below 20 us.
void DelayUs(Clock& clock, uint16_t us);

}  // namespace sorv
