#include "cli/station/lock_group.h"

#include <chrono>

namespace sorv::cli {
namespace {

// A stop is looked for this often while a chip waits for the others.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

}  // namespace

void LockGroup::Join(const void* chip) {
    std::lock_guard lock(mutex_);
    members_[chip] = Member{};
}

void LockGroup::Leave(const void* chip) {
    {
        std::lock_guard lock(mutex_);
        members_.erase(chip);
    }
    changed_.notify_all();
}

bool LockGroup::AllPast(State state) const {
    for (const auto& [chip, m] : members_) {
        if (static_cast<int>(m.state) < static_cast<int>(state)) return false;
    }
    return true;
}

std::vector<SharedChip> LockGroup::CheckInTurn(
    const void* chip, const std::function<std::optional<SharedChip>()>& check,
    const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    members_[chip].state = State::Waiting;
    changed_.notify_all();
    while (!stop && (checking_ || !AllPast(State::Waiting)))
        changed_.wait_for(lock, kStopCheck);
    checking_ = true;
    lock.unlock();
    std::optional<SharedChip> mine;
    try {
        mine = check();
    } catch (...) {
        // The turn passes on: the chip's thread ends it and leaves.
        lock.lock();
        checking_ = false;
        changed_.notify_all();
        throw;
    }
    lock.lock();
    checking_ = false;
    members_[chip] = {State::Checked, mine};
    changed_.notify_all();
    while (!stop && !AllPast(State::Checked))
        changed_.wait_for(lock, kStopCheck);
    std::vector<SharedChip> sharers;
    if (mine) sharers.push_back(*mine);
    if (stop || !mine) return sharers;
    for (const auto& [other, m] : members_) {
        if (other != chip && m.inputs) sharers.push_back(*m.inputs);
    }
    return sharers;
}

}  // namespace sorv::cli
