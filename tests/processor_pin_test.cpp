#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/processor_pin.h"

#include "tests/support/case_name.h"

namespace sorv {
namespace {

struct LeastTakenCase {
    const char* name;
    std::vector<int> allowed;
    std::vector<int> taken;
    int expected;
};

class LeastTakenTest : public testing::TestWithParam<LeastTakenCase> {};

TEST_P(LeastTakenTest, PicksTheProcessorFewestChipsAreKeptOn) {
    const LeastTakenCase& c = GetParam();
    EXPECT_EQ(LeastTakenProcessor(c.allowed, c.taken), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeastTakenTest,
    testing::Values(LeastTakenCase{"NoProcessors", {}, {}, -1},
                    LeastTakenCase{"NoProcessorsWithChips", {}, {-1, -1}, -1},
                    LeastTakenCase{"FirstChip", {13, 14}, {}, 13},
                    LeastTakenCase{"SecondChip", {13, 14}, {13}, 14},
                    LeastTakenCase{"EvenTakesTheFirst", {13, 14}, {14, 13}, 13},
                    LeastTakenCase{
                        "AnEndedChipsProcessorIsFree", {11, 12, 13}, {11, 13, 11, 13}, 12},
                    LeastTakenCase{"OthersDoNotCount", {2, 3}, {-1, 7, 2}, 3}),
    test::CaseName<LeastTakenCase>);

// On each processor of the process's mask a thread is kept there alone; a
// processor outside it is refused and leaves the thread as it was. Where
// the platform keeps no mask there is nothing to pin.
TEST(ProcessorPinTest, KeepsAThreadOnlyOnAProcessorOfTheProcess) {
    const std::vector<int> allowed = AllowedProcessors();
#ifdef __linux__
    ASSERT_FALSE(allowed.empty());
#endif
    for (const int cpu : allowed) {
        int pinned = -2;
        std::thread([&] {
            if (PinThisThread(cpu)) pinned = PinnedProcessor();
        }).join();
        EXPECT_EQ(pinned, cpu);
    }
    const int outside = allowed.empty() ? 0 : allowed.back() + 1;
    bool refused = false;
    int after = -2;
    std::thread([&] {
        const int before = PinnedProcessor();
        refused = !PinThisThread(outside) && !PinThisThread(-1);
        after = PinnedProcessor() == before ? 0 : 1;
    }).join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(after, 0);
    // Pinning a thread leaves the process's mask whole.
    EXPECT_EQ(AllowedProcessors(), allowed);
}

}  // namespace
}  // namespace sorv
