#pragma once
// The tool's own turn at a vendor's driver library, taken around each call
// into it. Whether the real libraries hand their lock on fairly is unknown
// (and our emulations' std::recursive_mutex does not: a thread that has just
// let it go often takes it back before the one woken for it runs), so the
// tool orders its own calls: first asked, first served. The library's lock
// then has one caller at a time at every call that moves bytes (loading and
// letting go of the library lie outside the turn), and the chips of a
// station wait for each other as the link check's prediction counts them.
#include <atomic>
#include <chrono>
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

    // A waiter looks for the turn this long, yielding its core between
    // looks, before it sleeps: longer than a call on a slow link. A time,
    // not a count of looks: on a busy processor one yield may give away a
    // whole slice.
    static constexpr std::chrono::microseconds kAwake{5000};

    explicit LibraryTurn(std::chrono::microseconds awake = kAwake) : awake_(awake) {}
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
        std::atomic<bool> served = false;
        bool sleeping = false;  // in `woken`'s wait, under the mutex
    };

    const std::chrono::microseconds awake_;
    mutable std::mutex mutex_;
    bool held_ = false;
    // Handed on in this order: the turn passes straight to the front
    // waiter, so the caller that gave it cannot take it back first. Waiters
    // watch for it awake (yielding their core) before they sleep: a call on
    // a quick link is shorter than a thread takes to wake, and a turn handed
    // to a sleeper would stand idle that long at every call.
    std::deque<Waiter*> waiters_;
};

}  // namespace sorv
