#include "platform/clock.h"

namespace sorv {
namespace {

constexpr uint16_t kSleepFromMs = 50;
constexpr uint16_t kSpinFromUs = 20;

// Target = start + frequency * count / perSecond, in floating point and
// truncated, as the performance-counter waits have always computed it.
void SpinFor(Clock& clock, uint16_t count, double perSecond) {
    const auto frequency = static_cast<double>(clock.CounterFrequency());
    const int64_t start = clock.CounterNow();
    clock.WaitUntil(start + static_cast<int64_t>(frequency * count / perSecond));
}

}  // namespace

void DelayMs(Clock& clock, uint16_t ms, const std::atomic<bool>* stop) {
    if (ms == 0) return;
    if (ms >= kSleepFromMs) {
        if (stop != nullptr) {
            clock.SleepUnless(ms, *stop);
        } else {
            clock.Sleep(ms);
        }
        return;
    }
    SpinFor(clock, ms, 1000.0);
}

void DelayUs(Clock& clock, uint16_t us) {
    if (us < kSpinFromUs) return;
    SpinFor(clock, us, 1000000.0);
}

}  // namespace sorv
