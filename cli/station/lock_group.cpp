#include "cli/station/lock_group.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace sorv::cli {
namespace {

// A stop is looked for this often while a chip waits for the others.
constexpr auto kStopCheck = std::chrono::milliseconds(20);
// A prediction that moves less than this (as the record rounds it) is not new.
constexpr double kSameSeconds = 0.01;
// Between the starts of chips that checked together: well above a thread's
// lateness on busy cores, little beside a run of a minute.
constexpr double kStartApartSeconds = 0.01;

}  // namespace

double LockGroup::Now() const {
    if (clock_ == nullptr) return 0;
    return static_cast<double>(clock_->CounterNow()) /
           static_cast<double>(clock_->CounterFrequency());
}

void LockGroup::Join(const void* chip) {
    std::lock_guard lock(mutex_);
    members_[chip] = Member{};
}

void LockGroup::Leave(const void* chip) {
    {
        std::lock_guard lock(mutex_);
        const auto m = members_.find(chip);
        if (m != members_.end() && m->second.inputs && m->second.inputs->startSeconds >= 0) {
            // Its run started: its traffic counts up to now.
            SharedChip ended = *m->second.inputs;
            ended.endSeconds = Now();
            ended_.push_back(ended);
        }
        if (m != members_.end()) members_.erase(m);
        ForgetEnded();
    }
    changed_.notify_all();
}

void LockGroup::ForgetEnded() {
    std::erase_if(ended_, [&](const SharedChip& e) {
        return std::ranges::none_of(members_, [&](const auto& m) {
            return m.second.inputs && m.second.inputs->startSeconds < e.endSeconds;
        });
    });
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
    const double turnAt = Now();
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
    members_[chip] = {State::Checked, mine, {}, {}};
    // Its start is set once its run starts, below.
    if (mine) {
        members_[chip].inputs->startSeconds = -1;
        members_[chip].inputs->checkStartSeconds = turnAt;
    }
    changed_.notify_all();
    while (!stop && !AllPast(State::Checked))
        changed_.wait_for(lock, kStopCheck);
    // The runs of all that checked together start now, whoever sees it first.
    if (!stop) {
        const double now = Now();
        std::vector<SharedChip*> together;
        for (auto& [other, m] : members_) {
            if (m.inputs && m.inputs->startSeconds < 0) {
                m.inputs->startSeconds = now;
                together.push_back(&*m.inputs);
            }
        }
        std::ranges::stable_sort(together, {}, &SharedChip::extraUsPerRead);
        for (size_t k = 0; k < together.size(); ++k)
            together[k]->startAfterSeconds = static_cast<double>(k) * kStartApartSeconds;
    }
    std::vector<SharedChip> sharers;
    Member& me = members_[chip];
    if (mine) {
        sharers.push_back(me.inputs ? *me.inputs : *mine);
        me.beside.push_back(chip);
    }
    if (stop || !mine) return sharers;
    for (const auto& [other, m] : members_) {
        if (other != chip && m.inputs) {
            sharers.push_back(*m.inputs);
            me.beside.push_back(other);
        }
    }
    ForgetEnded();
    for (const SharedChip& e : ended_) {
        sharers.push_back(e);
        me.beside.push_back(nullptr);
    }
    return sharers;
}

void LockGroup::Predicted(const void* chip, const std::vector<UpdatePrediction>& predictions) {
    std::lock_guard lock(mutex_);
    const auto me = members_.find(chip);
    if (me == members_.end() || !me->second.inputs) return;
    const double start = me->second.inputs->startSeconds;
    if (!predictions.empty()) me->second.predictedSeconds = predictions.front().seconds;
    const std::vector<const void*>& beside = me->second.beside;
    for (size_t k = 0; k < beside.size() && k < predictions.size(); ++k) {
        const auto other = beside[k] == nullptr ? members_.end() : members_.find(beside[k]);
        if (other == members_.end() || other == me || !other->second.inputs) continue;
        // Those that started with it predicted themselves beside it.
        Member& m = other->second;
        if (m.inputs->startSeconds >= start || !predictions[k].ok) continue;
        if (m.predictedSeconds >= 0 &&
            std::fabs(predictions[k].seconds - m.predictedSeconds) < kSameSeconds)
            continue;
        m.newPrediction = predictions[k];
        m.predictedSeconds = predictions[k].seconds;
    }
}

void LockGroup::StartInTurn(const void* chip, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    const auto me = members_.find(chip);
    if (me == members_.end() || !me->second.inputs) return;
    me->second.predicted = true;
    changed_.notify_all();
    const double batch = me->second.inputs->startSeconds;
    const auto eachOfBatch = [&](auto&& f) {
        for (auto& [other, m] : members_) {
            if (m.inputs && m.inputs->startSeconds == batch) f(m);
        }
    };
    const auto allPredicted = [&] {
        bool all = true;
        eachOfBatch([&](const Member& m) { all = all && m.predicted; });
        return all;
    };
    while (!stop && !allPredicted())
        changed_.wait_for(lock, kStopCheck);
    if (stop) return;
    if (me->second.releasedAt < 0) {
        const double now = Now();
        eachOfBatch([&](Member& m) { m.releasedAt = now; });
    }
    const double at = me->second.releasedAt + me->second.inputs->startAfterSeconds;
    lock.unlock();
    if (clock_ == nullptr) return;
    const double waitSeconds = at - Now();
    if (waitSeconds > 0)
        clock_->SleepUnless(static_cast<uint32_t>(std::ceil(waitSeconds * 1000)), stop);
}

std::optional<UpdatePrediction> LockGroup::TakeNewPrediction(const void* chip) {
    std::lock_guard lock(mutex_);
    const auto m = members_.find(chip);
    if (m == members_.end()) return std::nullopt;
    return std::exchange(m->second.newPrediction, std::nullopt);
}

}  // namespace sorv::cli
