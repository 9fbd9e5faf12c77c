#include <gtest/gtest.h>

#include <functional>

#include "gfx/tracing_gfx.h"
#include "tests/support/run_bench.h"

namespace sorv {
namespace {

using sim::Mode;
using test::RunBench;

// Where a stop is asked: after the transaction that matches, counted from 1.
struct StopCase {
    const char* name;
    Mode mode;
    std::function<bool(const AuxTrace&)> at;
    int nth;
    const wchar_t* lastMessage;
};

bool SinkRequest(const AuxTrace& t, uint8_t value) {
    return t.address == 0x50D && t.kind[7] == 'w' && t.bytes.size() == 1 && t.bytes[0] == value;
}
bool PayloadWrite(const AuxTrace& t) {
    return t.address >= 0x80000 && t.address < 0x88000 && t.kind[7] == 'w';
}

const StopCase kStops[] = {
    {"BeforeAnything", Mode::Irom, nullptr, 0, L"Failed to read on-board chip info!\r\n"},
    {"DuringCmdbQuery", Mode::App, [](const AuxTrace& t) { return SinkRequest(t, 0xA0); }, 1,
     nullptr},
    {"DuringDriverUpload", Mode::Irom, PayloadWrite, 100,
     L"Sending ISP driver payload... failed!\r\n"},
    {"DuringErase", Mode::Irom, [](const AuxTrace& t) { return SinkRequest(t, 0xFE); }, 1,
     L"Erasing flash... failed!\r\n"},
    {"DuringWindowAck", Mode::App, PayloadWrite, 2048, L"Sending F/W payload... failed!\r\n"},
    {"MidPayload", Mode::Irom, PayloadWrite, 376 + 20000, L"Sending F/W payload... failed!\r\n"},
    {"DuringValidation", Mode::App,
     // The erase poll sees 0xFC once; the validation poll sees it until 0xF8.
     [](const AuxTrace& t) {
         return t.address == 0x50D && t.kind[7] == 'r' && t.bytes.size() == 1 && t.bytes[0] == 0xFC;
     },
     3, L"Validating F/W payload... failed!\r\n"},
};

class RunStopTest : public testing::TestWithParam<StopCase> {};

// A stopped run ends as a failed run does: the failure marker is the last
// thing the chip hears, and the error says why.
TEST_P(RunStopTest, EndsWithTheFailureMarker) {
    const StopCase& c = GetParam();
    RunBench b({.mode = c.mode});
    int seen = 0;
    size_t writesAtStop = 0;
    TracingGfx tracer(b.gfx, b.clock, "sim", [&](const AuxTrace& t) {
        if (c.at && !b.engine.stopRequested && c.at(t) && ++seen == c.nth) {
            b.engine.stopRequested = true;
            writesAtStop = b.Writes().size();
        }
    });
    b.engine.gfx = &tracer;
    if (!c.at) b.engine.stopRequested = true;

    EXPECT_FALSE(b.engine.RunIsp());
    EXPECT_EQ(b.engine.runState, kRunFailed);
    EXPECT_EQ(b.engine.LastErrorCode(), kErrorInterrupted);
    EXPECT_EQ(b.engine.GetLastErrorText(), kInterruptedText);
    auto messages = b.engine.Messages();
    // An App chip stopped after its erase hears that it may need the driver next.
    if (!messages.empty() && messages.back().starts_with(L"Sorv's flash was erased")) {
        EXPECT_EQ(c.mode, Mode::App);
        messages.pop_back();
    }
    if (c.lastMessage == nullptr) {
        EXPECT_TRUE(messages.empty());
    } else {
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.lastMessage);
    }

    // After the stop only clean-up goes out: the end of a CMDB request, and
    // the failure marker last.
    const auto writes = b.Writes();
    ASSERT_GT(writes.size(), writesAtStop);
    for (size_t k = writesAtStop; k + 1 < writes.size(); ++k) {
        EXPECT_EQ(writes[k].address, 0x50Du);
        EXPECT_EQ(writes[k].bytes, std::vector<uint8_t>{0xA3});
    }
    EXPECT_EQ(writes.back().address, 0x50Eu);
    EXPECT_EQ(writes.back().bytes, std::vector<uint8_t>{0x55});
    EXPECT_TRUE(b.chip.FailureMarked());
    EXPECT_FALSE(b.chip.UpdateEnded());

    // The same chip, as the stop left it, takes the next update whole.
    b.engine.stopRequested = false;
    b.engine.gfx = &b.gfx;
    test::LoadSampleImages(b.engine);
    EXPECT_TRUE(b.engine.RunIsp())
        << "the run after the stop failed: "
        << std::string(b.engine.GetLastErrorText().begin(), b.engine.GetLastErrorText().end());
    EXPECT_TRUE(b.chip.UpdateEnded());
    EXPECT_EQ(b.chip.RunningFwVersion(), 0x02010700u);
}

INSTANTIATE_TEST_SUITE_P(Stops, RunStopTest, testing::ValuesIn(kStops),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RunStopTest, StopAfterValidationKeepsTheGoodRun) {
    RunBench b({.mode = Mode::App});
    bool validated = false;
    TracingGfx tracer(b.gfx, b.clock, "sim", [&](const AuxTrace& t) {
        if (t.address == 0x50D && t.kind[7] == 'r' && t.bytes.size() == 1 && t.bytes[0] == 0xF8) {
            validated = true;
            b.engine.stopRequested = true;
        }
    });
    b.engine.gfx = &tracer;
    EXPECT_TRUE(b.engine.RunIsp());
    EXPECT_TRUE(validated);
    EXPECT_TRUE(b.chip.UpdateEnded());
    EXPECT_FALSE(b.chip.FailureMarked());
}

// A window's close and the run's identification exclude each other: a
// close asked during identification stops the run before runState 1, and
// once the chip is identified a close is refused and stops nothing.
TEST(RunStopTest, ACloseEitherStopsTheRunBeforeItStartsOrIsRefused) {
    {
        RunBench b({.mode = Mode::App});
        bool asked = false;
        TracingGfx tracer(b.gfx, b.clock, "sim", [&](const AuxTrace& t) {
            // The identification's first read: the close comes now.
            if (!asked && t.address == 0x503) asked = b.engine.StopUnlessIdentified();
        });
        b.engine.gfx = &tracer;
        EXPECT_FALSE(b.engine.RunIsp());
        EXPECT_TRUE(asked);
        EXPECT_EQ(b.engine.runState, 0x81u);
        EXPECT_EQ(b.engine.LastErrorCode(), kErrorInterrupted);
    }
    {
        RunBench b({.mode = Mode::App});
        bool refused = false;
        TracingGfx tracer(b.gfx, b.clock, "sim", [&](const AuxTrace& t) {
            if (t.address == 0x300) refused = !b.engine.StopUnlessIdentified();
        });
        b.engine.gfx = &tracer;
        EXPECT_TRUE(b.engine.RunIsp());
        EXPECT_TRUE(refused);
        EXPECT_FALSE(b.engine.stopRequested);
    }
}

}  // namespace
}  // namespace sorv
