#pragma once
// The chips of a station on one driver library's lock: their link checks
// take turns, so that each measures its own link and not the others' time
// in the lock, and each chip's prediction then counts the others' links,
// from where each of them is: a chip started beside runs already under way
// meets only what is left of them, and brings their predictions up to date.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/update_prediction.h"
#include "platform/clock.h"

namespace sorv::cli {

class LockGroup {
  public:
    // The runs' starts and ends are taken on clock; without one they all
    // start together.
    explicit LockGroup(Clock* clock = nullptr) : clock_(clock) {}

    // The station's side, before the chip's worker starts.
    void Join(const void* chip);
    // The worker's side, once the chip goes no further: it has ended, or it
    // was left without a check. Those waiting no longer wait for it; a chip
    // that ran stays among the inputs while a chip that ran beside it goes on.
    void Leave(const void* chip);

    // Runs `check` when no other chip of the group is checking and every
    // chip that started with it has come to its check (or left); then waits
    // for their checks, and the run starts. `check` gives the chip's inputs,
    // or none when it will not run (a poor link, a stop). Returns the inputs
    // of every chip whose run goes beside this one's, this one's first, each
    // with when its run started (and ended, for one that has); only its own
    // when stopped.
    std::vector<SharedChip> CheckInTurn(const void* chip,
                                        const std::function<std::optional<SharedChip>()>& check,
                                        const std::atomic<bool>& stop);
    // The predictions of what CheckInTurn gave this chip, in that order: a
    // chip already running beside it gets its new one, if it changed.
    void Predicted(const void* chip, const std::vector<UpdatePrediction>& predictions);
    // Once every chip that started with it has its prediction (or has left),
    // holds the chip back for its startAfterSeconds: together on a lock, the
    // order a slow chip and the quick ones fall into at the lock is the
    // scheduler's within a millisecond, and a quick chip that falls in right
    // behind the slow one keeps its pace to the end.
    void StartInTurn(const void* chip, const std::atomic<bool>& stop);
    // The chip's prediction brought up to date since the last call, if any.
    std::optional<UpdatePrediction> TakeNewPrediction(const void* chip);

  private:
    enum class State { Starting, Waiting, Checked };
    struct Member {
        State state = State::Starting;
        std::optional<SharedChip> inputs;
        // Whose inputs CheckInTurn gave it, in order (null: one that ended).
        std::vector<const void*> beside;
        std::optional<UpdatePrediction> newPrediction;
        double predictedSeconds = -1;  // the last it was given; below 0: none
        bool predicted = false;        // has come to StartInTurn
        double releasedAt = -1;        // when its batch had all predicted
    };
    bool AllPast(State state) const;
    double Now() const;
    // Drops the ended runs that no running chip met.
    void ForgetEnded();

    Clock* clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const void*, Member> members_;
    std::vector<SharedChip> ended_;
    bool checking_ = false;
};

}  // namespace sorv::cli
