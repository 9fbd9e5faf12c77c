/*
 * Checks how delays are carried out and how time is read and printed. Most cases run on a virtual
 * clock that records its pauses, so a test can read back how a wait was made and for how long
 * without really waiting. The RealClock tests do wait: one measures a short delay with the clock's
 * own counter, and on Linux another watches the timer slack the kernel holds for the waiting
 * thread.
 */
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/processor_pin.h"
#include "platform/time_text.h"
#include "platform/virtual_clock.h"

#include "tests/support/case_name.h"

namespace sorv {
namespace {

struct DelayCase {
    const char* name;
    bool micro;  // DelayUs rather than DelayMs
    uint16_t amount;
    int pauses;  // 0 or 1
    // Kind and ticks are compared only when one pause is expected; in the rows with none they are
    // fillers.
    PauseKind kind;
    // Ten ticks make a microsecond, so 2 ms is 2000 us or 20000 ticks.
    int64_t ticks;
};

class DelayTest : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayTest, SleepsOrSpinsAsLongAsAsked) {
    const DelayCase& c = GetParam();
    VirtualClock clock;
    if (c.micro) {
        DelayUs(clock, c.amount);
    } else {
        DelayMs(clock, c.amount);
    }
    const auto pauses = clock.Pauses();
    // Must stop the test on a mismatch, because pauses[0] is read below.
    ASSERT_EQ(pauses.size(), static_cast<size_t>(c.pauses));
    if (c.pauses == 0) return;
    EXPECT_EQ(pauses[0].kind, c.kind);
    EXPECT_EQ(pauses[0].ticks, c.ticks);
    EXPECT_EQ(clock.ElapsedUs(), c.ticks / 10);
}

// The rows sit on both sides of the limits: milliseconds spin up to 49 and sleep from 50, and
// microseconds pause only from 20. DelayUs still spins at 65535, the largest uint16_t, although
// that is over 65 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, DelayTest,
    testing::Values(DelayCase{"ms0", false, 0, 0, PauseKind::Spin, 0},
                    DelayCase{"ms2", false, 2, 1, PauseKind::Spin, 20000},
                    DelayCase{"ms49", false, 49, 1, PauseKind::Spin, 490000},
                    DelayCase{"ms50", false, 50, 1, PauseKind::Sleep, 500000},
                    DelayCase{"ms150", false, 150, 1, PauseKind::Sleep, 1500000},
                    DelayCase{"us19", true, 19, 0, PauseKind::Spin, 0},
                    DelayCase{"us20", true, 20, 1, PauseKind::Spin, 200},
                    DelayCase{"us1500", true, 1500, 1, PauseKind::Spin, 15000},
                    DelayCase{"us65535", true, 65535, 1, PauseKind::Spin, 655350}),
    test::CaseName<DelayCase>);

TEST(VirtualClockTest, LocalTimeFollowsPausesAcrossMidnightAndYearEnd) {
    VirtualClock clock(LocalTime{2026, 12, 31, 4, 364, 23, 59, 59, 900});
    // 900 ms plus 250 ms is 1150 ms: one second carries through minute, hour, day, month and year,
    // and 150 ms remain. The day of the year counts from 0, so it goes from 364 to 0.
    clock.Sleep(250);
    const LocalTime t = clock.LocalNow();
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.dayOfWeek, 5);  // Friday
    EXPECT_EQ(t.dayOfYear, 0);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 150);
}

TEST(RealClockTest, ShortDelayReallyWaits) {
    Clock& clock = RealClock();
    const int64_t start = clock.CounterNow();
    DelayMs(clock, 2);
    const double waitedMs =
        static_cast<double>(clock.CounterNow() - start) * 1000.0 / clock.CounterFrequency();
    EXPECT_GE(waitedMs, 2.0);
}

#ifdef __linux__
// A thread alone in its waits keeps its timers close; once more threads
// are in short waits than the process has processors, its timers may be
// batched. Long sleeps take no processor and do not count.
TEST(RealClockTest, TimerSlackFollowsTheThreadsWaiting) {
    Clock& clock = RealClock();
    const auto aWait = [&] {
        clock.WaitUntil(clock.CounterNow() + clock.CounterFrequency() / 1000);
    };
    const auto slackAfterAWait = [&] {
        aWait();
        // Linux keeps timer slack per thread, in nanoseconds, so it has to be read on the thread
        // that has just waited.
        return prctl(PR_GET_TIMERSLACK);
    };
    EXPECT_EQ(slackAfterAWait(), 1000);
    std::atomic<bool> stop{false};
    const auto slackBeside = [&](const std::function<void()>& wait, int looks) {
        std::atomic<size_t> started{0};
        std::vector<std::thread> others;
        // As many helpers as allowed processors, so that together with this thread there is one
        // waiter too many.
        for (size_t k = 0; k < AllowedProcessors().size(); ++k) {
            others.emplace_back([&] {
                ++started;
                while (!stop)
                    wait();
            });
        }
        while (started < others.size())
            std::this_thread::yield();
        int seen = 0;
        // Ends early once 25000 shows up, so a result of 1000 means that no look saw the larger
        // value.
        for (int k = 0; k < looks && seen != 25000; ++k)
            seen = slackAfterAWait();
        // The helpers use locals of this lambda by reference, so they are stopped and joined
        // before it returns; stop is then cleared for the next call.
        stop = true;
        for (auto& other : others)
            other.join();
        stop = false;
        return seen;
    };
    EXPECT_EQ(slackBeside([&] { clock.SleepUnless(60000, stop); }, 100), 1000);
    EXPECT_EQ(slackBeside(aWait, 2000), 25000);
    // With the helpers joined, the next wait must bring the slack back down.
    EXPECT_EQ(slackAfterAWait(), 1000);
}
#endif

TEST(TimeTextTest, FormatsTheCLibraryDateAndTime) {
    const std::wstring text = FormatTimeC(VirtualClock::kDefaultStart);
#ifdef _WIN32
    EXPECT_EQ(text, L"12/16/26 09:30:00");
#else
    EXPECT_EQ(text, L"Wed Dec 16 09:30:00 2026");
#endif
}

}  // namespace
}  // namespace sorv
