// The tool's turn at a driver library: first asked, first served, one per
// library and process. The order is made visible without timing: each
// caller is let in only once the one before it is seen waiting.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gfx/library_turn.h"

namespace sorv {
namespace {

// Until `turn` has `count` callers waiting.
void UntilWaiting(const LibraryTurn& turn, size_t count) {
    while (turn.Waiting() != count)
        std::this_thread::yield();
}

// Waiters that watch awake, and waiters that sleep at once.
class LibraryTurnTest : public testing::TestWithParam<std::chrono::microseconds> {};
INSTANTIATE_TEST_SUITE_P(Waits, LibraryTurnTest,
                         testing::Values(LibraryTurn::kAwake, std::chrono::microseconds{0}));

TEST_P(LibraryTurnTest, CallersAreServedInTheOrderTheyAsked) {
    LibraryTurn turn(GetParam());
    std::vector<int> served;  // written only by the turn's holder
    turn.Take();
    std::vector<std::thread> callers;
    for (int k = 0; k < 6; ++k) {
        callers.emplace_back([&, k] {
            LibraryTurn::Held held(&turn);
            served.push_back(k);
        });
        UntilWaiting(turn, static_cast<size_t>(k) + 1);
    }
    turn.Give();
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(turn.Waiting(), 0u);
}

// What a lock without order lets happen: a chip that has just let the
// library go asks again at once and takes it back before the chip woken
// for it runs.
TEST_P(LibraryTurnTest, ACallerThatGivesTheTurnAndAsksAgainGoesBehindTheOneWaiting) {
    LibraryTurn turn(GetParam());
    std::vector<std::string> served;
    turn.Take();
    std::thread other([&] {
        LibraryTurn::Held held(&turn);
        served.push_back("other");
    });
    UntilWaiting(turn, 1);
    turn.Give();
    turn.Take();
    served.push_back("again");
    turn.Give();
    other.join();
    EXPECT_EQ(served, (std::vector<std::string>{"other", "again"}));
    // Free again: taken at once.
    LibraryTurn::Held held(&turn);
    EXPECT_EQ(turn.Waiting(), 0u);
}

TEST(LibraryTurnsTest, OneTurnPerLibraryNameInTheProcess) {
    LibraryTurn& intel = LibraryTurn::Of("intel");
    LibraryTurn* fromAnotherThread = nullptr;
    std::thread([&] { fromAnotherThread = &LibraryTurn::Of(std::string("intel")); }).join();
    EXPECT_EQ(fromAnotherThread, &intel);
    EXPECT_NE(&LibraryTurn::Of("intel-igcl"), &intel);
    EXPECT_NE(&LibraryTurn::Of("amd"), &LibraryTurn::Of("nvidia"));
    // No turn (a path of its own) holds nothing.
    LibraryTurn::Held none(nullptr);
}

}  // namespace
}  // namespace sorv
