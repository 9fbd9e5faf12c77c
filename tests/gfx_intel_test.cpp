/*
 * Checks the Intel graphics backend against an emulated driver, from initialisation to a whole
 * chip update. A bench joins a described set of display devices and planned driver faults to the
 * backend. A test scans first, which leaves a chosen port in the backend, then issues transfers
 * and compares the result code, the error text and the requests the driver received. Waits run on
 * the bench's virtual clock, so retry delays can be checked exactly. The last test hands the
 * scanned backend to the update engine and looks at the chip model afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/intel/emulated/cui_model.h"
#include "gfx/intel/gfx_lib_intel.h"
#include "platform/virtual_clock.h"
#include "tests/support/run_bench.h"
#include "tests/support/vendor_bench.h"

namespace sorv {
namespace {

using cui::DeviceSpec;
using cui::DriverFaults;
using cui::EmulatedPlatform;
using cui::Topology;

// The Intel backend over the emulated driver: its requests.
using IntelBench = test::VendorBench<EmulatedPlatform, GfxLibIntel, Topology, DriverFaults,
                                     &EmulatedPlatform::Requests>;

TEST(GfxIntelTest, InitAndUninit) {
    IntelBench missing(Topology::OneChip(), {.unregistered = true});
    EXPECT_EQ(missing.gfx.Init(), GFX_DRIVER_ERROR);
    EXPECT_EQ(missing.gfx.vendorName, L"Intel");
    EXPECT_EQ(missing.gfx.GetErrorCode(), -1);
    // The text shows the low 16 bits of the code in hex, so -1 reads as 0xFFFF.
    EXPECT_EQ(missing.gfx.GetErrorText(), L"Gfx init failed! (Err code: 0xFFFF)");
    // Without a driver every transfer fails with the code of no driver.
    missing.gfx.ClearError();
    uint8_t v = 0;
    EXPECT_EQ(missing.gfx.NativeAuxRead(0x50D, &v, 1), GFX_DRIVER_ERROR);
    EXPECT_EQ(missing.gfx.GetErrorText(), L"Native-AUX-Read: failed! (Err code: 0xFFFF)");

    // The port survives the hand-over between threads.
    IntelBench b;
    b.Scan();
    b.gfx.Uninit();
    EXPECT_EQ(b.library.LiveDrivers(), 0);
    EXPECT_EQ(b.library.Initialized(), 0);
    ASSERT_EQ(b.gfx.Init(), GFX_OK);
    // No second scan has run: Uninit released the drivers but kept the chosen port, and the read
    // below works on it at once.
    EXPECT_EQ(b.gfx.CurrentPort(), 0x1000u);
    EXPECT_EQ(b.gfx.NativeAuxRead(0x50D, &v, 1), GFX_OK);
#ifndef _WIN32
    VirtualClock clock;
    // Off Windows the system platform offers no Intel driver, so Init must fail just as it does
    // with the unregistered one above.
    GfxLibIntel real(clock, cui::SystemPlatform());
    EXPECT_EQ(real.Init(), GFX_DRIVER_ERROR);
    EXPECT_EQ(real.GetErrorText(), L"Gfx init failed! (Err code: 0xFFFF)");
#endif
}

TEST(GfxIntelTest, ScanFindsTheFirstAnsweringDevice) {
    // The third device also holds a chip. The scan still probes and lists it, but the port stays
    // at the first one that answered, 0x1000.
    Topology t{{{L"", L"Intel UHD"}}, {{.chip = true}, {.type = 5}, {.chip = true}}};
    IntelBench b(t);
    EXPECT_EQ(b.Scan(),
              L"     Device GUID: 0x1000 [DP]... OK\r\n"
              L"     Device GUID: 0x1001 [HDMI]... Query error! (Reading DPCD branch "
              L"ID string failed!)\r\n"
              L"     Device GUID: 0x1002 [DP]... OK\r\n");
    EXPECT_EQ(b.port, 0x1000u);
    EXPECT_EQ(b.gfx.CurrentPort(), 0x1000u);
    EXPECT_EQ(b.gfx.portType, L"DP");
    EXPECT_EQ(b.gfx.adapterName, L"Intel UHD");
}

TEST(GfxIntelTest, ScanOutcomesByPortSetting) {
    const struct {
        const char* name;
        Topology topology;
        // Goes into the bench's port before the scan. 0 leaves the choice to the scan, 0x2000
        // names a device GUID, and 13 is the LS-PCON port printed as 0x0D.
        uint32_t setting;
        GfxStatus status;
        const wchar_t* tail;  // the output after the display lines
    } cases[] = {
        {"SettingNamesAFailingHdmiDevice",
         {{}, {{.uid = 0x2000, .type = 5}}},
         0x2000,
         GFX_NOT_FOUND,
         L"     ==> User setting (0x2000) is invalid!\r\n"},
        {"SettingThirteenProbesOnlyThatLsPcon",
         {{}, {{.type = 5}}, 13},
         13,
         GFX_OK,
         L"     Device ID: 0x0D: OK\r\n"},
        {"NoLsPconSupport",
         {{}, {{.type = 5}}, 0, false},
         0,
         GFX_DRIVER_ERROR,
         L"     Device ID: 0x0C: Not Supported!\r\n     ==> No available port!\r\n"},
        {"ChipOnLsPconFourteen",
         {{}, {{.type = 5}}, 14},
         0,
         GFX_OK,
         L"     Device ID: 0x0C: Query error! (Reading DPCD branch ID string failed!)\r\n"
         L"     Device ID: 0x0D: Query error! (Reading DPCD branch ID string failed!)\r\n"
         L"     Device ID: 0x0E: OK\r\n"},
    };
    for (const auto& c : cases) {
        IntelBench b(c.topology);
        b.port = c.setting;
        const std::wstring out = b.Scan(c.status);
        // Must stop the test when the output is too short: the unsigned subtraction below would
        // wrap and substr would throw.
        ASSERT_GE(out.size(), std::wstring(c.tail).size()) << c.name;
        EXPECT_EQ(out.substr(out.size() - std::wstring(c.tail).size()), c.tail) << c.name;
        if (c.status == GFX_OK) {
            // The successful rows have only an HDMI device that does not answer, so the chip can
            // only have been reached through LS-PCON.
            EXPECT_EQ(b.gfx.portType, L"LS-PCON") << c.name;
        }
        // A setting names the one LS-PCON port to probe.
        if (c.setting == 13) {
            EXPECT_EQ(out.find(L"0x0C"), std::wstring::npos);
        }
    }
}

TEST(GfxIntelTest, TransfersGoInPiecesOfSixteen) {
    IntelBench b;
    b.Scan();
    uint8_t buffer[20];
    ASSERT_EQ(b.gfx.NativeAuxRead(0x503, buffer, 20), GFX_OK);
    auto sent = b.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, 0x503u);
    EXPECT_EQ(sent[0].length, 16u);
    // The second piece starts where the first ended: 0x503 + 16 = 0x513, with the 4 bytes left of
    // 20.
    EXPECT_EQ(sent[1].address, 0x513u);
    EXPECT_EQ(sent[1].length, 4u);
    EXPECT_EQ(sent[0].command, 9u);
    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, nullptr, 2), GFX_BAD_ARGUMENT);
    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, buffer, -2), GFX_OK);

    // A DDC reply of 130 bytes: the header, then eight pieces of 16.
    std::vector<uint8_t> reply(130, 0x11);
    reply[0] = 0x6E;
    // The low seven bits of the length byte give 127 data bytes. With two header bytes and a
    // checksum that makes the 130 expected below.
    reply[1] = 0xFF;
    IntelBench d({{}, {{.ddcReply = reply}}});
    d.Scan(GFX_NOT_FOUND);
    // This device has a DDC reply but no chip, so the scan chooses nothing and the port has to be
    // set by hand.
    d.gfx.SetPort(0x1000);
    uint8_t got[131] = {};
    int32_t length = 0;
    ASSERT_EQ(d.gfx.DdcAuxRead(0x6E, got, &length), GFX_OK);
    EXPECT_EQ(length, 130);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 130), reply);
    std::vector<uint32_t> commands;
    for (const auto& s : d.Sent())
        commands.push_back(s.command);
    // Bit 4 marks a piece with more to follow. The header and the first seven blocks carry it (5),
    // and the last block clears it (1) to end the transaction.
    EXPECT_EQ(commands, (std::vector<uint32_t>{5, 5, 5, 5, 5, 5, 5, 5, 1}));

    const uint8_t request[17] = {};
    ASSERT_EQ(d.gfx.DdcAuxWrite(0x6E, request, 17), GFX_OK);
    sent = d.Sent();
    // 17 bytes split into 16 and 1. Counting from the end keeps the check independent of requests
    // recorded earlier.
    EXPECT_EQ(sent[sent.size() - 2].command, 4u);
    EXPECT_EQ(sent.back().command, 0u);
    EXPECT_EQ(sent.back().length, 1u);
}

TEST(GfxIntelTest, DeferralsAndFailedCalls) {
    const struct {
        const char* name;
        Topology topology;
        // A status entry reads as code, first request hit, and number of requests hit, where 0
        // means without end: {70, 2, 2} defers requests 2 and 3 and lets the third try succeed.
        DriverFaults faults;
        // A nonzero status word wins over the call's own result, so the code is 2 and not -5. When
        // the word is 0, the failed call's result is used, and the text keeps its low half,
        // 0x4005.
        int32_t code;
        const wchar_t* text;
        size_t sends;  // that reached the driver
        // Waits of 5 ms fall between tries: six tries make five waits. LS-PCON gets the same six
        // tries with no wait, and a failure other than a deferral is not retried.
        size_t waits;
    } cases[] = {
        {"DeferredSixTimes",
         Topology::OneChip(),
         {.statuses = {{70, 2, 0}}},
         70,
         L"Native-AUX-Read: failed! (AUX defer)",
         6,
         5},
        {"DeferredThenDone", Topology::OneChip(), {.statuses = {{70, 2, 2}}}, 0, L"", 3, 2},
        {"LsPconDeferralIsBoundedToo",
         {{}, {}, 12},
         {.statuses = {{70, 2, 0}}},
         70,
         L"Native-AUX-Read (LS-PCON): failed! (AUX defer)",
         6,
         0},
        {"CallFailedStatusUntouched",
         Topology::OneChip(),
         {.calls = {{cui::kSlotReadBlock, -5, false, 2}}},
         2,
         L"Native-AUX-Read: failed! (invalid event handle)",
         0,
         0},
        // The driver's call failed though its status word reads 0: not a success.
        {"CallFailedStatusZero",
         Topology::OneChip(),
         {.calls = {{cui::kSlotReadBlock, static_cast<int32_t>(0x80004005), true, 2}}},
         static_cast<int32_t>(0x80004005),
         L"Native-AUX-Read: failed! (Err code: 0x4005)",
         0,
         0},
        {"StatusWordFailure",
         Topology::OneChip(),
         {.statuses = {{71, 2, 1}}},
         71,
         L"Native-AUX-Read: failed! (AUX timeout)",
         1,
         0},
    };
    for (const auto& c : cases) {
        IntelBench b(c.topology, c.faults);
        b.Scan();  // the probe is request 1
        uint8_t v = 0;
        EXPECT_EQ(b.gfx.NativeAuxRead(0x50D, &v, 1), c.code == 0 ? GFX_OK : GFX_DRIVER_ERROR)
            << c.name;
        EXPECT_EQ(b.gfx.GetErrorCode(), c.code) << c.name;
        EXPECT_EQ(b.gfx.GetErrorText(), c.text) << c.name;
        EXPECT_EQ(b.Sent().size(), c.sends) << c.name;
        EXPECT_EQ(b.SpinsMs(), std::vector<double>(c.waits, 5.0)) << c.name;
    }
}

TEST(GfxIntelTest, DdcProbeFindsTheChip) {
    IntelBench b;
    // Probing over DDC must give the same line as the default DPCD probe.
    EXPECT_EQ(b.Scan(GFX_OK, PROBE_DDC), L"     Device GUID: 0x1000 [DP]... OK\r\n");
}

TEST(GfxIntelTest, ProgramsTheChipOnAStandardAndAnLsPconPort) {
    for (const bool lsPcon : {false, true}) {
        for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
            IntelBench b(lsPcon ? Topology{{}, {{.type = 5}}, 15} : Topology::OneChip(), {},
                         {.mode = mode});
            b.Scan();
            // The update starts from a backend that was closed after the scan and opened again, so
            // it relies on the port surviving Uninit.
            b.gfx.Uninit();
            IspEngine engine;
            // Engine and backend must share one clock, or the engine's delays would not advance
            // the time the emulated chip runs on.
            engine.clock = &b.clock;
            engine.gfx = &b.gfx;
            test::LoadSampleImages(engine);
            ASSERT_EQ(b.gfx.Init(), GFX_OK);
            ASSERT_TRUE(engine.RunIsp()) << engine.GetLastErrorText();
            sim::ChipModel* chip = lsPcon ? b.library.LsPconChip() : b.library.ChipOn(0);
            EXPECT_TRUE(chip->UpdateEnded());
            const auto sent = b.Sent();
            // Each request must have taken the path under test. One stray standard request during
            // an LS-PCON update, or the reverse, fails here even if the chip was programmed.
            EXPECT_TRUE(std::all_of(sent.begin(), sent.end(),
                                    [&](const auto& s) { return s.lsPcon == lsPcon; }));
        }
    }
}

}  // namespace
}  // namespace sorv
