/*
 * Simulates time as a tick counter that moves only through calls. Sleep and SpinUntil move it and
 * record a Pause, while AdvanceUs and PassUs move it silently. LocalNow derives the calendar time
 * from the start time plus the ticks passed. The mutex guards the counter and the pause list, so
 * several threads can share one clock.
 */
#include "platform/virtual_clock.h"

#include <algorithm>
#include <chrono>

namespace sorv {

double Pause::Ms() const {
    return static_cast<double>(ticks) * 1000.0 / VirtualClock::kFrequency;
}

VirtualClock::VirtualClock(LocalTime start) : start_(start) {}

void VirtualClock::Sleep(uint32_t ms) {
    std::lock_guard lock(mutex_);
    // A millisecond is 10,000 ticks, so Sleep(5) adds 50,000. A sleep of 0 is recorded too.
    const int64_t ticks = static_cast<int64_t>(ms) * (kFrequency / 1000);
    now_ += ticks;
    pauses_.push_back({PauseKind::Sleep, ticks});
}

int64_t VirtualClock::CounterNow() {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::SpinUntil(int64_t target) {
    std::lock_guard lock(mutex_);
    // A target already reached records no pause and cannot turn time back.
    if (target <= now_) return;
    pauses_.push_back({PauseKind::Spin, target - now_});
    now_ = target;
}

LocalTime VirtualClock::LocalNow() {
    using namespace std::chrono;
    int64_t elapsedMs;
    {
        std::lock_guard lock(mutex_);
        // Only now_ needs the lock; start_ does not change after construction.
        elapsedMs = now_ / (kFrequency / 1000);
    }
    const sys_days startDay = year{start_.year} / month{static_cast<unsigned>(start_.month)} /
                              day{static_cast<unsigned>(start_.day)};
    // Adding on the time line lets the carry run through days, months and years: 600 ms after
    // 23:59:59.500 is 00:00:00.100 the next day.
    const auto at = startDay + hours{start_.hour} + minutes{start_.minute} +
                    seconds{start_.second} + milliseconds{start_.millisecond} +
                    milliseconds{elapsedMs};
    const sys_days today = floor<days>(at);
    const year_month_day ymd{today};
    const hh_mm_ss hms{floor<milliseconds>(at - today)};
    // Weekday and day of the year are computed from the resulting date, not taken from start_; 1
    // January counts as 0.
    const sys_days jan1 = ymd.year() / January / 1;
    return LocalTime{static_cast<int>(ymd.year()),
                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(weekday{today}.c_encoding()),
                     static_cast<int>((today - jan1).count()),
                     static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count()),
                     static_cast<int>(hms.subseconds().count())};
}

void VirtualClock::AdvanceUs(int64_t microseconds) {
    std::lock_guard lock(mutex_);
    now_ += microseconds * (kFrequency / 1000000);
}

void VirtualClock::PassUs(int64_t us, int64_t since) {
    std::lock_guard lock(mutex_);
    // The span counts from since, so overlapping work is not added twice. With since 1000 and 50
    // us the end is 1500: a clock at 1200 moves there, one at 1800 stays.
    now_ = std::max(now_, since + us * (kFrequency / 1000000));
}

int64_t VirtualClock::ElapsedUs() const {
    std::lock_guard lock(mutex_);
    return now_ / (kFrequency / 1000000);
}

std::vector<Pause> VirtualClock::Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

void VirtualClock::ClearPauses() {
    std::lock_guard lock(mutex_);
    pauses_.clear();
}

}  // namespace sorv
