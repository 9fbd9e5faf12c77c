// What a failed or stopped run leaves the chip in, and the next run that
// must bring it back: one update, or a power cycle the run names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "gfx/tracing_gfx.h"
#include "tests/support/case_name.h"
#include "tests/support/run_bench.h"

namespace sorv {
namespace {

using sim::After;
using sim::Flash;
using sim::Mode;
using test::RunBench;

struct LeftCase {
    const char* name;
    Mode mode;
    After after;
    uint32_t percent;
    const wchar_t* leftIn;  // what the next run says it found; null: nothing unfinished
    Flash flashBefore;
};

const LeftCase kLeft[] = {
    {"CodeLoading", Mode::Irom, After::CodeLoading, 0, L"code-loading mode", Flash::Erased},
    {"Driver", Mode::Irom, After::Driver, 0, L"ISP driver mode", Flash::Erased},
    {"EraseIrom", Mode::Irom, After::Erase, 0, L"F/W update mode (flash erase under way)",
     Flash::Erased},
    {"EraseApp", Mode::App, After::Erase, 0, L"F/W update mode (flash erase under way)",
     Flash::Erased},
    {"PayloadIrom", Mode::Irom, After::Payload, 40, L"F/W update mode (flash erased)",
     Flash::Partial},
    {"PayloadApp", Mode::App, After::Payload, 40, L"F/W update mode (flash erased)",
     Flash::Partial},
    {"PayloadNone", Mode::App, After::Payload, 0, L"F/W update mode (flash erased)", Flash::Erased},
    {"ValidationFailedApp", Mode::App, After::ValidationFailed, 0,
     L"F/W update mode (flash erased)", Flash::Partial},
    // The marker was heard: the chip restarted from a flash without a whole
    // image, so it is found in iROM mode, whatever it ran before.
    {"FailureMarkerApp", Mode::App, After::FailureMarker, 0, nullptr, Flash::Partial},
};

class LeftStateTest : public testing::TestWithParam<LeftCase> {};

TEST_P(LeftStateTest, OneUpdateBringsTheChipBack) {
    const LeftCase& c = GetParam();
    RunBench b({.mode = c.mode, .after = c.after, .afterPercent = c.percent});
    EXPECT_EQ(b.chip.FlashHolds(), c.flashBefore);

    ASSERT_TRUE(b.engine.RunIsp())
        << std::string(b.engine.GetLastErrorText().begin(), b.engine.GetLastErrorText().end());
    const auto m = b.engine.Messages();
    const auto found = std::find_if(m.begin(), m.end(), [](const std::wstring& x) {
        return x.find(L"by an earlier run!") != std::wstring::npos;
    });
    if (c.leftIn == nullptr) {
        EXPECT_EQ(found, m.end());
    } else {
        ASSERT_NE(found, m.end());
        EXPECT_NE(found->find(c.leftIn), std::wstring::npos)
            << std::string(found->begin(), found->end());
        EXPECT_NE(std::find(m.begin(), m.end(), L"Ending the earlier update... done!\r\n"),
                  m.end());
        EXPECT_TRUE(b.chip.FailureMarked());
    }
    // Whatever it had run, a chip whose flash lost its image needed the driver.
    EXPECT_EQ(b.chip.DriverReceived(),
              std::vector<uint8_t>(test::SampleDriver().begin(),
                                   test::SampleDriver().begin() + test::DriverPayload()));
    EXPECT_TRUE(b.chip.UpdateEnded());
    EXPECT_EQ(b.chip.FlashHolds(), Flash::Image);
    EXPECT_EQ(b.chip.RunningFwVersion(), 0x02010700u);
}

INSTANTIATE_TEST_SUITE_P(Table, LeftStateTest, testing::ValuesIn(kLeft), test::CaseName<LeftCase>);

TEST(LeftStateTest, AnAppChipWithoutTheDriverFileIsToldWhatTheNextRunNeeds) {
    RunBench b({.mode = Mode::App, .after = After::Erase}, {}, false);
    EXPECT_FALSE(b.engine.RunIsp());
    const auto m = b.engine.Messages();
    EXPECT_NE(std::find(m.begin(), m.end(), L"Sorv in iROM mode!\r\n"), m.end());
    EXPECT_EQ(m.back(), L"No available ISP driver!\r\n");
}

TEST(LeftStateTest, AHungDriverNeedsAPowerCycleAndTheRunSaysSo) {
    RunBench b({.after = After::DriverHung});
    EXPECT_FALSE(b.engine.RunIsp());
    const auto m = b.engine.Messages();
    // The run tried its own sequence before giving up on the chip.
    EXPECT_NE(std::find(m.begin(), m.end(),
                        L"Ending the earlier update... Sorv still shows it; going on.\r\n"),
              m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), L"Start Sorv ISP...\r\n"), m.end());
    EXPECT_EQ(m.back(), L"Power-cycle the converter, then run the update again in iROM mode!\r\n");

    b.chip.PowerCycle();
    test::LoadSampleImages(b.engine);
    EXPECT_TRUE(b.engine.RunIsp());
    EXPECT_TRUE(b.chip.UpdateEnded());
    const auto again = b.engine.Messages();
    EXPECT_EQ(std::count(again.begin(), again.end(),
                         L"Power-cycle the converter, then run the update again in iROM mode!\r\n"),
              0);
}

TEST(LeftStateTest, AValidatedUpdateIsEndedAsTheRunEndsOneNotFailed) {
    RunBench b({.mode = Mode::Irom, .after = After::Validated});
    // The user interface holds the run open from the first write on.
    std::vector<uint32_t> runStates;
    TracingGfx tracer(b.gfx, b.clock, "traced", [&](const AuxTrace& t) {
        if (std::string_view(t.kind) == "native-write") runStates.push_back(b.engine.runState);
    });
    b.engine.gfx = &tracer;
    ASSERT_TRUE(b.engine.RunIsp());
    ASSERT_FALSE(runStates.empty());
    EXPECT_EQ(runStates.front(), kRunChipIdentified);
    const auto writes = b.Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().address, 0x50Du);
    EXPECT_EQ(writes.front().bytes, std::vector<uint8_t>{0x00});
    EXPECT_FALSE(b.chip.FailureMarked());
    // The validated firmware started, so the run found an App chip.
    EXPECT_TRUE(b.chip.DriverReceived().empty());
    EXPECT_TRUE(b.chip.UpdateEnded());
    EXPECT_EQ(b.chip.RunningFwVersion(), 0x02010700u);
}

// The chip that reads the protocol the other way: it ignores the marker but
// takes the run's own requests. The look ahead must not stand in its way.
TEST(LeftStateTest, AChipThatIgnoresTheMarkerIsUpdatedByTheNormalSequence) {
    for (const After after : {After::CodeLoading, After::Erase, After::Payload}) {
        SCOPED_TRACE(static_cast<int>(after));
        RunBench b({.after = after, .afterPercent = 30}, {.ignoreMarker = true});
        ASSERT_TRUE(b.engine.RunIsp())
            << std::string(b.engine.GetLastErrorText().begin(), b.engine.GetLastErrorText().end());
        EXPECT_TRUE(b.chip.UpdateEnded());
        const auto m = b.engine.Messages();
        EXPECT_EQ(std::count(m.begin(), m.end(),
                             L"Power-cycle the converter, then run the update again in iROM "
                             L"mode!\r\n"),
                  0);
    }
}

// Which reads of 0x50D a clean run makes before the OUI, counted from 1,
// and of them the ones after the failure marker.
std::vector<uint32_t> SinkReadsBeforeOui(sim::ChipConfig config, bool afterMarkerOnly) {
    RunBench b(config);
    b.chip.RecordTraffic();
    EXPECT_TRUE(b.engine.RunIsp());
    std::vector<uint32_t> reads;
    uint32_t n = 0;
    bool marked = false;
    for (const auto& t : b.chip.Traffic()) {
        if (t.kind == sim::TxKind::NativeWrite && t.address == 0x300) break;
        if (t.kind == sim::TxKind::NativeWrite && t.address == 0x50E) marked = true;
        if (t.kind != sim::TxKind::NativeRead || t.address != 0x50D) continue;
        ++n;
        if (marked || !afterMarkerOnly) reads.push_back(n);
    }
    return reads;
}

// Each sink mode read before the run's own sequence, failed in turn: on a
// chip no run left unfinished, and after an earlier update was ended, the
// run completes as it would without the look ahead.
TEST(LeftStateTest, AFailedReadInTheLookAheadIsNoFailurePoint) {
    for (const Mode mode : {Mode::Irom, Mode::App}) {
        for (const After after : {After::Nothing, After::Erase}) {
            const sim::ChipConfig config{.mode = mode, .after = after};
            const auto reads = SinkReadsBeforeOui(config, after != After::Nothing);
            ASSERT_FALSE(reads.empty());
            for (const uint32_t nth : reads) {
                SCOPED_TRACE(fmt::format("mode {}, after {}, read {} of 0x50D",
                                         static_cast<int>(mode), static_cast<int>(after), nth));
                RunBench b(config,
                           {.aux = {{.op = sim::AuxOp::Read, .address = 0x50D, .nth = nth}}});
                const bool ok = b.engine.RunIsp();
                std::string all;
                for (const auto& x : b.engine.Messages())
                    all += std::string(x.begin(), x.end());
                EXPECT_TRUE(ok) << all;
                EXPECT_TRUE(b.chip.UpdateEnded());
            }
        }
    }
}

TEST(LeftStateTest, ACarriedOverChipKeepsItsStateButNotItsFaults) {
    test::SimBench failed({.mode = Mode::App}, {.disconnectAfterPayloadBytes = 100000});
    test::LoadSampleImages(failed.engine);
    failed.engine.printTimeStamp = false;
    ASSERT_FALSE(failed.engine.RunIsp());
    EXPECT_FALSE(failed.chip.FailureMarked());  // the link was gone before the marker
    EXPECT_EQ(failed.chip.FlashHolds(), Flash::Partial);

    RunBench next({.mode = Mode::App});
    next.chip.CarryOver(failed.chip);
    EXPECT_EQ(next.chip.SinkMode(), 0xFC);
    ASSERT_TRUE(next.engine.RunIsp());
    EXPECT_TRUE(next.chip.UpdateEnded());
}

}  // namespace
}  // namespace sorv
