// What a failed or stopped run leaves the chip in, and the next run that
// must bring it back: one update, or a power cycle the run names.
#include <gtest/gtest.h>

#include <algorithm>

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
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], L"Ending the earlier update... failed!\r\n");
    EXPECT_EQ(m.back(), L"Power-cycle the converter, then run the update again in iROM mode!\r\n");
    EXPECT_EQ(b.engine.LastErrorCode(), GFX_BAD_REPLY);
    // Nothing was written to a chip that hears nothing: no OUI, no payload.
    for (const auto& w : b.Writes())
        EXPECT_TRUE(w.address == 0x50E) << std::hex << w.address;

    b.chip.PowerCycle();
    test::LoadSampleImages(b.engine);
    EXPECT_TRUE(b.engine.RunIsp());
    EXPECT_TRUE(b.chip.UpdateEnded());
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
