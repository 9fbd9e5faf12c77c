#include "gfx/library_turn.h"

#include <map>
#include <memory>
#include <string>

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
    me.woken.wait(lock, [&] { return me.served; });
}

void LibraryTurn::Give() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    // Still held, now by the front waiter; woken under the lock, so it
    // cannot have left (and taken its waiter with it) before this.
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->served = true;
    next->woken.notify_one();
}

size_t LibraryTurn::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace sorv
