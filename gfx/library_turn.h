#pragma once
// The tool's own turn at a vendor's driver library, taken around each call
// into it. Whether the real libraries hand their lock on fairly is unknown
// (and our emulations' std::recursive_mutex does not: a thread that has just
// let it go often takes it back before the one woken for it runs), so the
// tool orders its own calls: first asked, first served. The library's lock
// then never has more than one caller, and the chips of a station wait for
// each other as the link check's prediction counts them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>

namespace sorv {

class LibraryTurn {
  public:
    // The one turn of a library in this process, by its name; it lives as
    // long as the process.
    static LibraryTurn& Of(std::string_view library);

    LibraryTurn() = default;
    LibraryTurn(const LibraryTurn&) = delete;
    LibraryTurn& operator=(const LibraryTurn&) = delete;

    // Waits until every caller that asked before has had its turn.
    void Take();
    // Hands the turn to the caller that has waited longest, if any.
    void Give();
    // The callers waiting now (not the one holding it).
    size_t Waiting() const;

    // Holds the turn for a scope; no turn (null) holds nothing.
    class Held {
      public:
        explicit Held(LibraryTurn* turn) : turn_(turn) {
            if (turn_ != nullptr) turn_->Take();
        }
        ~Held() {
            if (turn_ != nullptr) turn_->Give();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

      private:
        LibraryTurn* turn_;
    };

  private:
    struct Waiter {
        std::condition_variable woken;
        bool served = false;
    };

    mutable std::mutex mutex_;
    bool held_ = false;
    // Handed on in this order: the turn passes straight to the front
    // waiter, so the caller that gave it cannot take it back first.
    std::deque<Waiter*> waiters_;
};

}  // namespace sorv
