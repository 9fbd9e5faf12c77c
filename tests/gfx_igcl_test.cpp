/*
 * Runs the IGCL backend for Intel adapters against an emulated library and checks its scan report,
 * its AUX requests and its error texts. A bench is built from a topology and faults, a scan
 * selects an output by encoder ID, and later AUX calls go to that output. The library's request
 * list covers the scan too, while the bench's Sent starts after it, so tests about probing use the
 * first and tests about transfers the second. The last test carries out a whole update over the
 * scanned port.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/intel_igcl/emulated/igcl_model.h"
#include "gfx/intel_igcl/gfx_lib_igcl.h"
#include "platform/virtual_clock.h"
#include "tests/support/run_bench.h"
#include "tests/support/vendor_bench.h"

namespace sorv {
namespace {

// The IGCL backend over the emulated library: its requests.
using IgclBench = test::VendorBench<igcl::EmulatedLibrary, GfxLibIgcl, igcl::Topology,
                                    igcl::DriverFaults, &igcl::EmulatedLibrary::Requests>;

TEST(GfxIgclTest, InitFailuresNameTheCauseAndCloseWhatWasOpened) {
    // The cases follow the steps of Init: load the DLL, find its exports, open a session, list the
    // devices. Each failure keeps the library's code and puts its meaning in the text.
    const struct {
        igcl::DriverFaults faults;
        uint32_t code;
        const wchar_t* text;
    } cases[] = {
        {{.installed = false},
         igcl::kLoad,
         L"Loading ControlLib.dll... failed! (0x40000026 ControlLib.dll could not be loaded)"},
        {{.missing = {"aux"}},
         igcl::kNotInitialized,
         L"ControlLib.dll lacks ctlAUXAccess! (0x40000001 library not loaded or export missing)"},
        {{.calls = {{"init", igcl::kUnsupportedVersion, 0}}},
         igcl::kUnsupportedVersion,
         L"ctlInit... failed! (0x40000009 unsupported version)"},
        {{.calls = {{"devices", igcl::kDeviceLost, 0}}},
         igcl::kDeviceLost,
         L"ctlEnumerateDevices... failed! (0x40000003 device lost)"},
    };
    for (const auto& c : cases) {
        IgclBench b(igcl::Topology::OneChip(), c.faults);
        SCOPED_TRACE(testing::PrintToString(b.gfx.GetErrorText()));
        EXPECT_EQ(b.gfx.Init(), GFX_DRIVER_ERROR);
        EXPECT_EQ(b.gfx.vendorName, L"Intel IGCL");
        // The code is returned signed while the library's constants are unsigned, so it is cast
        // before comparing.
        EXPECT_EQ(static_cast<uint32_t>(b.gfx.GetErrorCode()), c.code);
        EXPECT_EQ(b.gfx.GetErrorText(), c.text);
        b.gfx.Uninit();
        // Uninit has to work after a failed Init as well. In the devices case the session was
        // already open when the failure came, and it must not stay open.
        EXPECT_EQ(b.library.OpenHandles(), 0);
    }
    // A session is closed by Uninit and opened again by Init.
    IgclBench b;
    ASSERT_EQ(b.gfx.Init(), GFX_OK);
    EXPECT_EQ(b.library.OpenHandles(), 1);
    b.gfx.Uninit();
    EXPECT_EQ(b.library.OpenHandles(), 0);
    EXPECT_EQ(b.gfx.Init(), GFX_OK);
}

TEST(GfxIgclTest, ScanListsIntelAdaptersAndEveryOutput) {
    igcl::Topology t;
    // The three adapters are an ordinary one, one whose vendor ID is not Intel's, which gets one
    // line and no outputs, and one with an older properties version, which must still be listed in
    // full.
    t.adapters = {{.name = "Intel Arc A770"},
                  {.name = "Other GPU", .vendorId = 0x10DE},
                  {.name = "Intel UHD", .propertiesVersion = 0}};  // an older driver
    // Encoder IDs count up from 0x100 by position in this list unless one is given, so the first
    // five are 0x100 to 0x104. Three outputs have the chip, but just the last can be used: self
    // refresh blocks AUX on one and an MST branch hides another.
    t.outputs = {
        {.adapter = 0, .type = igcl::kOutputHdmi},
        {.adapter = 0, .attached = false},
        {.adapter = 0},  // DP without the chip
        {.adapter = 2, .mux = igcl::kMuxTypeC, .psr = true, .chip = true},
        {.adapter = 2, .mst = true, .chip = true},
        {.adapter = 2, .encoderId = 0x77, .mux = igcl::kMuxThunderbolt, .chip = true},
    };
    IgclBench b(t);
    EXPECT_EQ(b.Scan(),
              L"     Adapter# 0 [Intel Arc A770]:\r\n"
              L"       Encoder ID: 0x100 [HDMI]... N/A\r\n"
              L"       Encoder ID: 0x101 [DP]... not attached!\r\n"
              L"       Encoder ID: 0x102 [DP]... Query error! (Reading DPCD branch ID string "
              L"failed!)\r\n"
              L"     Adapter# 1 [Other GPU]: not an Intel graphics adapter\r\n"
              L"     Adapter# 2 [Intel UHD]:\r\n"
              L"       Encoder ID: 0x103 [DP, USB-C]... Gfx error! (Native-AUX-Read: failed! "
              L"Panel self refresh is on for this output, and the library needs it off for AUX "
              L"(0x40000017 kernel-mode driver call failed))\r\n"
              L"       Encoder ID: 0x104 [DP]... behind an MST branch: out of reach on this "
              L"path!\r\n"
              L"       Encoder ID: 0x77 [DP, Thunderbolt]... OK\r\n");
    // The port is the encoder ID itself, without an adapter part, unlike the AMD backend's port.
    EXPECT_EQ(b.port, 0x77u);
    EXPECT_EQ(b.gfx.adapterName, L"Intel Arc A770");
    EXPECT_EQ(b.gfx.portType, L"DP, Thunderbolt");
    EXPECT_EQ(b.gfx.FoundPorts(), std::vector<uint32_t>{0x77});

    // A port setting names the output by its encoder ID.
    uint32_t setting = 0x102;
    std::wstring out;
    EXPECT_EQ(b.gfx.ScanPorts(PROBE_BRANCH_ID, &setting, 0, out), GFX_NOT_FOUND);
    EXPECT_TRUE(out.ends_with(L"     ==> User setting (0x0102) is invalid!\r\n")) << out;
}

// The chip sees what it sees on every other path: native pieces of 16
// bytes at most, and the DDC probe as I2C over AUX closed by its last piece.
TEST(GfxIgclTest, AuxGoesInSixteenBytePiecesAndDdcClosesItsTransaction) {
    IgclBench b;
    b.Scan(GFX_OK, PROBE_DDC);
    // Taken from the library because the probe runs during the scan, which Sent leaves out.
    const auto probe = b.library.Requests();
    ASSERT_FALSE(probe.empty());
    EXPECT_TRUE(std::all_of(probe.begin(), probe.end(), [](const auto& s) {
        return s.address == 0x6E && s.flags != igcl::kAuxNative;
    }));
    EXPECT_EQ(probe.back().flags, igcl::kAuxI2c);  // the reply's last piece ends it

    uint8_t data[40] = {};
    // 40 bytes go as 16, 16 and 8, at 0x80000, 0x80010 and 0x80020. With the 10-byte read, which
    // fits in one piece, that makes the four requests counted below.
    ASSERT_EQ(b.gfx.NativeAuxWrite(0x80000, data, 40), GFX_OK);
    ASSERT_EQ(b.gfx.NativeAuxRead(0x503, data, 10), GFX_OK);
    const auto sent = b.Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[k].opType, igcl::kOpWrite);
        EXPECT_EQ(sent[k].flags, igcl::kAuxNative);
        EXPECT_EQ(sent[k].address, 0x80000u + 16 * k);
        EXPECT_EQ(sent[k].dataSize, k < 2 ? 16u : 8u);
    }
    EXPECT_EQ(sent[3].opType, igcl::kOpRead);
    // The read reused the write's buffer, so these characters come from the chip and not from the
    // zeros set before.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "TX510");
}

TEST(GfxIgclTest, DeferralsAreTriedAgainAndRefusalsSayWhy) {
    // Five deferrals in a row still go through, each send 5 ms after the last.
    IgclBench five(igcl::Topology::OneChip(), {.aux = {{igcl::kAuxDefer, 1, 5}}});
    five.Scan();
    const auto sent = five.library.Requests();
    ASSERT_GE(sent.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(sent[k].address, sent[0].address);
        EXPECT_EQ(sent[k].result, k < 5 ? igcl::kAuxDefer : igcl::kSuccess);
    }
    // Six are a failure, with the library's own code.
    IgclBench six(igcl::Topology::OneChip(), {.aux = {{igcl::kAuxDefer, 1, 6}}});
    // Six sends are the limit, so the last one is deferred too and the read fails. The scan goes
    // on to report the output as a driver error and ends without a port.
    const std::wstring out = six.Scan(GFX_NOT_FOUND);
    EXPECT_NE(out.find(L"Gfx error! (Native-AUX-Read: failed! (0x48000013 AUX defer))"),
              std::wstring::npos)
        << out;

    // Writes from a user without administrator rights.
    IgclBench user(igcl::Topology::OneChip(), {.administrator = false});
    // The scan still passes without administrator rights because it just reads. The refusal comes
    // with the first write.
    user.Scan();
    const uint8_t oui[3] = {};
    EXPECT_EQ(user.gfx.NativeAuxWrite(0x300, oui, 3), GFX_DRIVER_ERROR);
    EXPECT_EQ(user.gfx.GetErrorText(),
              L"Native-AUX-Write: failed! (0x40000006 insufficient permissions: run as "
              L"administrator)");
}

TEST(GfxIgclTest, ProgramsTheChip) {
    for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
        IgclBench b(igcl::Topology::OneChip(), {}, {.mode = mode});
        b.Scan();
        IspEngine engine;
        // Checks both sides: the engine reports success, and the chip itself has seen the update
        // through to its end.
        EXPECT_TRUE(test::UpdateOnScannedPort(b.gfx, engine, b.clock))
            << testing::PrintToString(engine.GetLastErrorText());
        EXPECT_TRUE(b.library.FirstChip()->UpdateEnded());
    }
}

}  // namespace
}  // namespace sorv
