#include "gfx/library_turn.h"

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace sorv {

LibraryTurn& LibraryTurn::Of(std::string_view library) {
    static std::mutex mutex;
    // Never destroyed: a chip's thread may still hold a turn while the
    // process ends.
    static auto* turns = new std::map<std::string, std::unique_ptr<LibraryTurn>, std::less<>>;
    std::lock_guard lock(mutex);
    auto it = turns->find(library);
    if (it == turns->end())
        it = turns->emplace(std::string(library), std::make_unique<LibraryTurn>()).first;
    return *it->second;
}

void LibraryTurn::Take() {
    std::unique_lock lock(mutex_);
    if (!held_ && waiters_.empty()) {
        held_ = true;
        return;
    }
    Waiter me;
    waiters_.push_back(&me);
    lock.unlock();
    const auto sleepAt = std::chrono::steady_clock::now() + awake_;
    do {
        if (me.served.load(std::memory_order_acquire)) return;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < sleepAt);
    lock.lock();
    // Calls longer than that: sleep until it is handed on.
    me.sleeping = true;
    me.woken.wait(lock, [&] { return me.served.load(); });
}

void LibraryTurn::Give() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    // Still held, now by the front waiter. One watching awake may leave
    // (and take its waiter with it) as soon as it sees the turn, so it is
    // not touched after that; one asleep cannot leave before the mutex is
    // let go.
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    const bool asleep = next->sleeping;
    next->served.store(true, std::memory_order_release);
    if (asleep) next->woken.notify_one();
}

size_t LibraryTurn::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace sorv
