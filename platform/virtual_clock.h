#pragma once

#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace sorv {

enum class PauseKind { Sleep, Spin };

struct Pause {
    PauseKind kind;
    int64_t ticks;  // in VirtualClock::kFrequency units
    double Ms() const;
};

// A clock whose time moves only when someone pauses or advances it. Pauses
// return at once and are recorded, so tests see every wait a run took.
class VirtualClock final : public Clock {
  public:
    static constexpr int64_t kFrequency = 10'000'000;  // as Windows' counter
    static constexpr LocalTime kDefaultStart{2026, 12, 16, 3, 349, 9, 30, 0, 0};

    explicit VirtualClock(LocalTime start = kDefaultStart);

    void Sleep(uint32_t ms) override;
    int64_t CounterFrequency() override { return kFrequency; }
    int64_t CounterNow() override;
    void SpinUntil(int64_t target) override;
    LocalTime LocalNow() override;
    void PassUs(int64_t us, int64_t since) override;

    // Time that passes without a pause, such as an AUX transaction.
    void AdvanceUs(int64_t microseconds);
    int64_t ElapsedUs() const;
    std::vector<Pause> Pauses() const;
    void ClearPauses();

  private:
    mutable std::mutex mutex_;
    LocalTime start_;
    int64_t now_ = 0;
    std::vector<Pause> pauses_;
};

}  // namespace sorv
