/*
 * Checks how the engine identifies a simulated chip and how the result is put into words. Table
 * rows set up a chip and its faults, ReadChipInfo fills a ChipInfo over the simulated link, and
 * ChipInfoText turns that into the summary compared here, along with the engine's last error. Two
 * further tests look at the CMDB request an App-mode chip receives and at the branch ID bytes of
 * an iROM chip. The last one calls the text helpers directly with edge values.
 */
#include <gtest/gtest.h>

#include "engine/chip_info.h"
#include "tests/support/case_name.h"
#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using sim::ChipConfig;
using sim::Faults;
using sim::Mode;
using test::SimBench;

// The defaults read as firmware v1.002.003, CMDB v1.05 and revision 2.3.4, so a row names only
// what it changes.
ChipConfig Chip(Mode mode, uint16_t word, uint32_t fw = 0x01020300, bool cmdb = true,
                uint16_t cmdbVersion = 0x0105, uint32_t cmdbRevision = 0x020304) {
    ChipConfig c;
    c.mode = mode;
    c.chipWord = word;
    c.fwVersion = fw;
    c.cmdbPresent = cmdb;
    c.cmdbVersion = cmdbVersion;
    c.cmdbRevision = cmdbRevision;
    return c;
}

struct IdentCase {
    const char* name;
    ChipConfig config;
    Faults faults;
    // What ReadChipInfo returns. It is independent of errorCode: a chip without CMDB is identified
    // successfully and still leaves GFX_BAD_REPLY behind.
    bool ok;
    // 6 for Sorv_5100, 7 for Sorv_5120, 0 for a model that is not known or a failed
    // identification.
    int32_t chipType;
    int32_t mode;
    const wchar_t* summary;
    int32_t errorCode;
    const wchar_t* errorText;
};

// The chip word holds variant, model and cut, one hex digit for the first two and one for each
// half of the cut. 0x8512 gives variant 8 (Adv-Dev), model 5 (Sorv_5120) and cut1.2; 0x4520 gives
// HDCP-Facs and cut2.0. The cut is left out when the whole word is zero, but 0x0500 still prints
// cut0.0. A CMDB version of 0 reads as "No CMDB!" whatever the revision, and without an error.
// Branch ID text in an error message stops at the first zero byte.
const IdentCase kIdentCases[] = {
    {"Irom5100", Chip(Mode::Irom, 0x0011), {}, true, 6, 1, L"Sorv_5100 iROM (on cut1.1) ", 0, L""},
    {"Irom5120AdvDev",
     Chip(Mode::Irom, 0x8512),
     {},
     true,
     7,
     1,
     L"Sorv_5120_Adv-Dev iROM (on cut1.2) ",
     0,
     L""},
    {"IromWithoutChipWord", Chip(Mode::Irom, 0x0000), {}, true, 6, 1, L"Sorv_5100 iROM ", 0, L""},
    {"AppWithCmdb",
     Chip(Mode::App, 0x4520),
     {},
     true,
     7,
     3,
     L"Sorv_5120_HDCP-Facs (on cut2.0)  App: v1.002.003 \r\nCMDB: v1.05 (Rev: 2.3.4)",
     0,
     L""},
    {"AppCmdbWithoutRevision",
     Chip(Mode::App, 0x0011, 0x0B64C800, true, 0x020A, 0),
     {},
     true,
     6,
     3,
     L"Sorv_5100 (on cut1.1)  App: v11.100.200 \r\nCMDB: v2.10 ",
     0,
     L""},
    {"AppWithoutCmdb",
     Chip(Mode::App, 0x0011, 0x01020300, false),
     {},
     true,
     6,
     3,
     L"Sorv_5100 (on cut1.1)  App: v1.002.003 \r\nNo CMDB!",
     GFX_BAD_REPLY,
     L"Waiting for CMDB info ready timed out!"},
    {"UnknownModel",
     Chip(Mode::App, 0x8311, 0x01020300, true, 0, 0x010101),
     {},
     true,
     0,
     3,
     L" (on cut1.1)  App: v1.002.003 \r\nNo CMDB!",
     0,
     L""},
    {"ZeroCutWithModel",
     Chip(Mode::Irom, 0x0500),
     {},
     true,
     7,
     1,
     L"Sorv_5120 iROM (on cut0.0) ",
     0,
     L""},
    {"BranchIdNearlyApp",
     {},
     {.branchId = std::string("TX51Q!", 6)},
     false,
     0,
     0,
     L"",
     GFX_BAD_REPLY,
     L"DPCD branch ID string \"TX51Q!\" not matched!"},
    {"BranchIdCutByZero",
     {},
     {.branchId = std::string("TX51\0X", 6)},
     false,
     0,
     0,
     L"",
     GFX_BAD_REPLY,
     L"DPCD branch ID string \"TX51\" not matched!"},
    {"BranchIdEmpty",
     {},
     {.branchId = std::string()},
     false,
     0,
     0,
     L"",
     GFX_BAD_REPLY,
     L"DPCD branch ID string \"\" not matched!"},
    {"InfoBlockUnreadable",
     {},
     {.aux = {{sim::AuxOp::Read, 0x503, 0, 0}}},
     false,
     0,
     0,
     L"",
     GFX_DRIVER_ERROR,
     L"Failed to read F/W info DPCD!"},
};

class ChipInfoTest : public testing::TestWithParam<IdentCase> {};

TEST_P(ChipInfoTest, IdentifiesAndSummarises) {
    const IdentCase& c = GetParam();
    SimBench bench(c.config, c.faults);
    bench.engine.RecordError(99, L"stale");  // cleared by every identification
    ChipInfo info;
    // A leftover value: the App rows match their summary only if the version read from the chip
    // has replaced it.
    info.fwVersion = 0xDEAD;
    EXPECT_EQ(bench.engine.ReadChipInfo(info), c.ok);
    EXPECT_EQ(info.chipType, c.chipType);
    EXPECT_EQ(info.mode, c.mode);
    // The summary and chip word are compared only after a successful identification.
    if (c.ok) {
        EXPECT_EQ(ChipInfoText(info), c.summary);
        EXPECT_EQ(info.chipWord, c.config.chipWord);
    }
    // Compared for successful rows too, since both the stale error must be gone and a missing CMDB
    // must be reported.
    EXPECT_EQ(bench.engine.LastErrorCode(), c.errorCode);
    EXPECT_EQ(bench.engine.GetLastErrorText(), c.errorText);
}

INSTANTIATE_TEST_SUITE_P(Table, ChipInfoTest, testing::ValuesIn(kIdentCases),
                         test::CaseName<IdentCase>);

TEST(ChipInfoTest, AppModeAsksForCmdbAndEndsTheRequest) {
    // Without a CMDB the request runs into its timeout, and the closing write must still be sent:
    // 0xA0 asks, 0xA3 ends.
    SimBench bench(Chip(Mode::App, 0x0011, 0x01020300, false));
    ChipInfo info;
    ASSERT_TRUE(bench.engine.ReadChipInfo(info));
    const auto writes = bench.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{0xA0});
    EXPECT_EQ(writes[1].bytes, std::vector<uint8_t>{0xA3});
    EXPECT_EQ(info.fwVersion, 0x01020300u);
    // Reading the array as a C string relies on a zero byte after the fifth character.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.branchId)), "TX510");
}

TEST(ChipInfoTest, IromFifthByteDecidesModelAndVariant) {
    // The fifth byte, 0x85, becomes the high byte of the chip word: model 5 and variant 8. The
    // sixth, 0x77, does not show up in the word at all.
    SimBench bench({}, {.branchId = std::string("SORV\x85\x77", 6)});
    ChipInfo info;
    ASSERT_TRUE(bench.engine.ReadChipInfo(info));
    EXPECT_EQ(info.mode, MODE_IROM);
    EXPECT_EQ(info.chipWord, 0x8511);
    EXPECT_EQ(ChipNameText(info.chipType, info.chipWord), L"Sorv_5120_Adv-Dev");
    EXPECT_EQ(info.fwVersion, 0u);
    EXPECT_TRUE(bench.Writes().empty());  // no CMDB request in iROM mode
}

TEST(ChipTextTest, Helpers) {
    EXPECT_EQ(ModeText(1), L"iROM");
    EXPECT_EQ(ModeText(2), L"Boot-Code");
    EXPECT_EQ(ModeText(3), L"App");
    EXPECT_EQ(ModeText(4), L"");
    // Without a known model the variant bits alone give no name.
    EXPECT_EQ(ChipNameText(0, 0x8000), L"");
    // A variant digit of 1 adds no suffix.
    EXPECT_EQ(ChipNameText(6, 0x1000), L"Sorv_5100");
    // Each half of the byte is printed in decimal, so F.F becomes 15.15.
    EXPECT_EQ(CutText(0xFF), L"15.15");
    // One byte per part from the top: 0x0B is 11, 0x64 is 100, 0xC8 is 200. Zero means no version
    // and gives empty text.
    EXPECT_EQ(FwVersionText(0x0B64C800), L"11.100.200");
    EXPECT_EQ(FwVersionText(0), L"");
    EXPECT_EQ(CmdbVersionText(0x0105), L"1.05");
    EXPECT_EQ(CmdbVersionText(0), L"");
    EXPECT_EQ(CmdbRevisionText(0x0A0B0C), L"10.11.12");
    EXPECT_EQ(CmdbRevisionText(0), L"");
    // Unlike FwVersionText, this adds a leading v and a trailing space.
    EXPECT_EQ(FwImageText(0x02000100), L"v2.000.001 ");
    EXPECT_EQ(FwImageText(0), L"");
    ChipInfo none;
    // Mode 2 is neither iROM nor App, and the summary stays empty.
    none.mode = 2;
    EXPECT_EQ(ChipInfoText(none), L"");
}

}  // namespace
}  // namespace sorv
