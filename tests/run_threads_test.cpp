#include <gtest/gtest.h>

#include <thread>

#include "tests/support/run_bench.h"

namespace sorv {
namespace {

using test::RunBench;

struct Watched {
    std::vector<std::wstring> shown;
    int32_t errorCode;
    std::wstring errorText;
    uint32_t finalState;
};

// Runs the programming run on a worker thread while this thread watches it
// as the dialog's timer does: state and counters each tick, one message per
// tick, the rest and the error once the run has ended.
Watched RunAndWatch(RunBench& b) {
    Watched w;
    std::thread worker([&b] { b.engine.RunIsp(); });
    uint32_t lastSent = 0;
    for (;;) {
        const uint32_t state = b.engine.runState;
        const uint32_t sent = b.engine.bytesSent;
        const uint32_t total = b.engine.bytesTotal;
        EXPECT_GE(sent, lastSent);
        if (total != 0) {
            EXPECT_LE(sent, total);
        }
        lastSent = sent;
        if (auto m = b.engine.TakeNextMessage()) w.shown.push_back(*m);
        if (state & kRunEndedBit) break;
        std::this_thread::yield();
    }
    while (auto m = b.engine.TakeNextMessage())
        w.shown.push_back(*m);
    w.errorCode = b.engine.LastErrorCode();
    w.errorText = b.engine.GetLastErrorText();
    w.finalState = b.engine.runState;
    worker.join();
    return w;
}

TEST(RunThreadsTest, InterfaceThreadSeesEveryMessageInOrder) {
    RunBench b;
    b.engine.printTimeStamp = true;
    const Watched w = RunAndWatch(b);
    EXPECT_EQ(w.finalState, kRunDone);
    EXPECT_EQ(w.shown, b.engine.Messages());
    EXPECT_EQ(w.shown.size(), 13u);
    EXPECT_EQ(w.errorCode, 0);
}

TEST(RunThreadsTest, EndedRunShowsItsFinalError) {
    // The marker write fails too: its error must already be there when the
    // run is seen to have ended.
    RunBench b({}, {.aux = {{sim::AuxOp::Write, 0x300, 0, 0}, {sim::AuxOp::Write, 0x50E, 0, 0}}});
    const Watched w = RunAndWatch(b);
    EXPECT_EQ(w.finalState, kRunFailed);
    EXPECT_EQ(w.shown.back(), L"Sending TQA OUI failed!\r\n");
    EXPECT_EQ(w.errorCode, GFX_DRIVER_ERROR);
    EXPECT_EQ(w.errorText, L"Failed to write DPCD cmd status reg!");
}

}  // namespace
}  // namespace sorv
