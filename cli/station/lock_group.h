#pragma once
// The chips of a station on one driver library's lock: their link checks
// take turns, so that each measures its own link and not the others' time
// in the lock, and each chip's prediction then counts the others' links.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/update_prediction.h"

namespace sorv::cli {

class LockGroup {
  public:
    // The station's side, before the chip's worker starts.
    void Join(const void* chip);
    // The worker's side, once the chip goes no further: it has ended, or it
    // was left without a check. Those waiting no longer wait for it.
    void Leave(const void* chip);

    // Runs `check` when no other chip of the group is checking and every
    // chip that started with it has come to its check (or left); then waits
    // for their checks. `check` gives the chip's inputs, or none when it will
    // not run (a poor link, a stop). Returns the inputs of every chip that
    // will run beside this one, this one's first; only its own when stopped.
    std::vector<SharedChip> CheckInTurn(const void* chip,
                                        const std::function<std::optional<SharedChip>()>& check,
                                        const std::atomic<bool>& stop);

  private:
    enum class State { Starting, Waiting, Checked };
    struct Member {
        State state = State::Starting;
        std::optional<SharedChip> inputs;
    };
    bool AllPast(State state) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const void*, Member> members_;
    bool checking_ = false;
};

}  // namespace sorv::cli
