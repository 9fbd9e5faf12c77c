/*
 * Runs the AMD backend against an emulated ADL library on a virtual clock and checks what callers
 * see and what reaches the driver. A test usually builds a bench from a topology and a set of
 * faults, scans to select a port, then makes AUX or DDC calls and compares status, error text,
 * packets and pauses. The scan has to come first, because the transfers go to the port it found.
 * The bench's own lists start after the scan, while those asked of the library cover the whole
 * run. The last test puts the update engine on top of the same backend.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/amd/emulated/adl_model.h"
#include "gfx/amd/gfx_lib_amd.h"
#include "platform/virtual_clock.h"
#include "tests/support/run_bench.h"
#include "tests/support/vendor_bench.h"

namespace sorv {
namespace {

using adl::AdapterSpec;
using adl::DisplaySpec;
using adl::DriverFaults;
using adl::EmulatedLibrary;
using adl::Topology;

// The AMD backend over the emulated ADL: its packets and its DDC calls.
struct AmdBench : test::VendorBench<EmulatedLibrary, GfxLibAmd, Topology, DriverFaults,
                                    &EmulatedLibrary::Packets, &EmulatedLibrary::DdcCalls> {
    using VendorBench::VendorBench;
    // The index follows the order of the member pointers in the base's template arguments: 0 is
    // Packets, 1 is DdcCalls. Reordering one without the other swaps the lists.
    std::vector<adl::NativeAuxPacket> Packets() const { return Sent<0>(); }
    std::vector<EmulatedLibrary::DdcCall> DdcCalls() const { return Sent<1>(); }
};

// Checks which step Init names when it fails. With both entry points missing the AUX text wins, so
// that one is looked up before the DDC one. The code is the backend's own -2 in each case, even
// where the library's create call answered -1.
TEST(GfxAmdTest, InitTexts) {
    const struct {
        DriverFaults faults;
        const wchar_t* text;
    } cases[] = {
        {{.missing = {"active"}}, L"Init handles... failed!"},
        {{.missing = {"native_aux"}}, L"Getting Native AUX ch... failed!"},
        {{.missing = {"ddc_block"}}, L"Getting DDC lock access... failed!"},
        {{.missing = {"ddc_block", "native_aux"}}, L"Getting Native AUX ch... failed!"},
        {{.calls = {{"create", -1, 0}}}, L"Init ADL... failed!"},
    };
    for (const auto& c : cases) {
        AmdBench b({}, c.faults);
        EXPECT_EQ(b.gfx.Init(), GFX_DRIVER_ERROR);
        EXPECT_EQ(b.gfx.vendorName, L"AMD");
        EXPECT_EQ(b.gfx.GetErrorCode(), -2);
        EXPECT_EQ(b.gfx.GetErrorText(), c.text);
    }
    // Init keeps an error recorded before it.
    AmdBench b({}, {.calls = {{"create", -1, 1}}});
    // The fault's last number is how many calls it covers, with 0 for no end. Here it is 1, so the
    // first Init fails and the second succeeds.
    EXPECT_EQ(b.gfx.Init(), GFX_DRIVER_ERROR);
    EXPECT_EQ(b.gfx.Init(), GFX_OK);
    EXPECT_EQ(b.gfx.GetErrorText(), L"Init ADL... failed!");
#ifndef _WIN32
    // Outside Windows there is no ADL DLL to load, so the system library fails at the loading
    // step, ahead of the steps tried above.
    VirtualClock clock;
    GfxLibAmd real(clock, adl::SystemLibrary());
    EXPECT_EQ(real.Init(), GFX_DRIVER_ERROR);
    EXPECT_EQ(real.GetErrorText(), L"Loading DLL... failed!");
#endif
}

// The emulation answers a bad call with ADL's own code for it, so a code a
// user reports from a real driver reads the same.
TEST(GfxAmdTest, BadCallsGetAdlsOwnCodes) {
    AmdBench b;
    adl::NativeAuxPacket packet{sizeof packet, 0, adl::kAuxRead, 0x503, 1, {}};
    int32_t count = 0;
    // The order matters: this call has to come before Create succeeds to get the not-initialized
    // code, and the calls after Create need it done so that their own argument is what gets
    // refused.
    EXPECT_EQ(b.library.NumberOfAdapters(&count), adl::kErrNotInit);
    EXPECT_EQ(b.library.Create(nullptr), adl::kErrInvalidCallback);
    ASSERT_EQ(b.library.Create(&adl::AdlAlloc), adl::kOk);
    EXPECT_EQ(b.library.NumberOfAdapters(nullptr), adl::kErrNullPointer);
    EXPECT_EQ(b.library.Active(7, &count), adl::kErrInvalidAdlIdx);
    EXPECT_EQ(b.library.NativeAux(0, 0, nullptr), adl::kErrNullPointer);
    EXPECT_EQ(b.library.NativeAux(0, 9, &packet), adl::kErrInvalidParam);
    // A packet is 36 bytes, so a size field of 40 is refused before anything is sent. The true
    // size is put back for the call that succeeds, which turns the status from 0 to done.
    packet.size = 40;
    EXPECT_EQ(b.library.NativeAux(0, 0, &packet), adl::kErrInvalidParamSize);
    packet.size = sizeof packet;
    EXPECT_EQ(b.library.NativeAux(0, 0, &packet), adl::kOk);
    EXPECT_EQ(packet.status, adl::kPacketDone);
}

TEST(GfxAmdTest, ScanListsActiveAdaptersAndTheirDisplays) {
    Topology t;
    // A display's adapter number is a position in this list, while .index is the number the driver
    // gives the adapter. The third adapter has position 2 and index 3, so a mix-up of the two
    // shows in the port below.
    t.adapters = {{.name = "Radeon A"}, {.active = false}, {.index = 3, .name = "Radeon C"}};
    t.displays = {
        {.adapter = 0, .connector = 10},
        {.adapter = 0, .mapped = false},  // connected only: no line
        {.adapter = 0},                   // DP without the chip
        {.adapter = 2, .connector = 7},
        {.adapter = 2, .logicalIndex = 1, .chip = true},
    };
    AmdBench b(t);
    // The unmapped display prints nothing but still takes logical index 1, which is why the next
    // one on that adapter is 2. Connector 10 has a name and 7 has none, so 7 is printed as a
    // number.
    EXPECT_EQ(b.Scan(),
              L"     Active Adapter# 0 [Radeon A]:  \r\n"
              L"        LogicId# 0 [HDMI-TypeA]:  not DP\r\n"
              L"        LogicId# 2 [DP]:  Reading DPCD branch ID string failed!\r\n"
              L"Failed!\r\n"
              L"     Active Adapter# 2 [Radeon C]:  \r\n"
              L"        LogicId# 0 [7]:  not DP\r\n"
              L"        LogicId# 1 [DP]:  OK\r\n");
    // The port holds the adapter's index in the upper 16 bits and the display's logical index in
    // the lower: index 3 and display 1 give 0x00030001, though the text above says adapter 2.
    EXPECT_EQ(b.port, 0x00030001u);
    EXPECT_EQ(b.gfx.PortKey(), 0x00030001u);
    EXPECT_EQ(b.gfx.portType, L"DP");
    uint8_t v = 0;
    ASSERT_EQ(b.gfx.NativeAuxRead(0x50D, &v, 1), GFX_OK);
    // Asked of the library, so the scan is included: a branch ID probe makes no DDC call. The next
    // line counts from the end of the scan and sees just the one read.
    EXPECT_EQ(b.library.DdcCalls().size(), 0u);
    EXPECT_EQ(b.Packets().size(), 1u);
}

TEST(GfxAmdTest, ScanOutcomesWithoutAPort) {
    // No adapter at all.
    AmdBench none(Topology{});
    // With no active adapter the scan reports a driver error, not a missing port. The adapter line
    // goes to both the output and the error text, the closing line to the output alone.
    std::wstring out = none.Scan(GFX_DRIVER_ERROR);
    const std::wstring line =
        L"     AMD Adapter num = 0  (All not active! Gfx driver may not be ready!)\r\n";
    EXPECT_EQ(out, line + L"     ==> No available port!\r\n");
    EXPECT_EQ(none.gfx.GetErrorCode(), -2);
    EXPECT_EQ(none.gfx.GetErrorText(), line);

    // Active adapters without a DisplayPort display.
    AmdBench hdmi(Topology{{}, {{.connector = 10}}});
    // An active adapter was found here, so the result is "not found" rather than a driver error.
    EXPECT_EQ(hdmi.Scan(GFX_NOT_FOUND),
              L"     Active Adapter# 0 [Emulated AMD Radeon]:  \r\n"
              L"        LogicId# 0 [HDMI-TypeA]:  not DP\r\n"
              L"     ==> No available port!\r\n");
    // An adapter whose display list cannot be read counts as not active.
    AmdBench unreadable(Topology{{{.displaysReadable = false}}, {{.chip = true}}});
    out = unreadable.Scan(GFX_DRIVER_ERROR);
    EXPECT_EQ(out.substr(0, out.find(L"\r\n") + 2),
              L"     Active Adapter# 0:  Getting DisplayInfo... failed! (-1)\r\n");
    // When the adapter count itself fails, the scan stops before it writes a line, and the cause
    // is in the error text alone.
    AmdBench count({}, {.calls = {{"adapters", -9, 0}}});
    EXPECT_EQ(count.Scan(GFX_DRIVER_ERROR), L"");
    EXPECT_EQ(count.gfx.GetErrorText(), L"Getting NumberOfAdapters... failed!");
}

TEST(GfxAmdTest, TwoAdaptersWithTheChipOnTheFirst) {
    Topology t{{{}, {}}, {{.adapter = 0, .chip = true}, {.adapter = 1}}};
    AmdBench b(t);
    const std::wstring out = b.Scan();
    // The scan goes on to the second adapter after finding the chip on the first, and must not
    // lose the port it has.
    EXPECT_NE(out.find(L"     Active Adapter# 1 [Emulated AMD Radeon]:  \r\n"
                       L"        LogicId# 0 [DP]:  Reading DPCD branch ID string failed!"),
              std::wstring::npos)
        << out;
    // 0 is a real port, adapter 0 with display 0, so it cannot be used to mean that none was
    // found.
    EXPECT_EQ(b.port, 0x00000000u);
    uint8_t id[6] = {};
    // Reads through the port the scan settled on. The second adapter was probed last and has no
    // chip, so the ID comes back just if the first one is selected again.
    ASSERT_EQ(b.gfx.NativeAuxRead(0x503, id, 6), GFX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 5), "TX510");
}

TEST(GfxAmdTest, NativePacketsPiecesAndPauses) {
    AmdBench b;
    b.Scan();
    const uint8_t data[20] = {};
    // 20 bytes exceed the 16 a packet carries, so they go as 16 and 4, the second at 0x50E + 0x10
    // = 0x51E. The packet's own size stays 36 however little data it holds.
    ASSERT_EQ(b.gfx.NativeAuxWrite(0x50E, data, 20), GFX_OK);
    auto packets = b.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].address, 0x50Eu);
    EXPECT_EQ(packets[0].dataSize, 16u);
    EXPECT_EQ(packets[1].address, 0x51Eu);
    EXPECT_EQ(packets[1].dataSize, 4u);
    for (const auto& p : packets) {
        EXPECT_EQ(p.command, 3u);
        EXPECT_EQ(p.size, 36u);
    }
    EXPECT_EQ(b.SpinsMs(), (std::vector<double>{0.7, 0.7}));

    b.clock.ClearPauses();
    uint8_t buffer[20];
    ASSERT_EQ(b.gfx.NativeAuxRead(0x503, buffer, 20), GFX_OK);
    EXPECT_TRUE(b.SpinsMs().empty());  // no pause before a read packet
    // A null buffer is refused, but a negative length counts as nothing to read and succeeds.
    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, nullptr, 1), GFX_BAD_ARGUMENT);
    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, buffer, -3), GFX_OK);
}

TEST(GfxAmdTest, PacketStatusesFailWithTheirCode) {
    // A series is a status, the number of the first packet to get it and how many packets get it,
    // 0 meaning no end. {9, 2, 2} defers packets 2 and 3 and lets the fourth through.
    const struct {
        DriverFaults::Series series;
        int32_t code;
        size_t sends;
        std::vector<double> spins;
    } cases[] = {
        {{5, 2, 1}, 5, 1, {}},
        {{9, 2, 0}, 9, 3, {5, 5}},
        {{9, 2, 2}, 0, 3, {5, 5}},  // deferred twice, then done
    };
    for (const auto& c : cases) {
        AmdBench b(Topology::OneChip(), {.packets = {c.series}});  // the scan's probe is packet 1
        b.Scan();
        uint8_t v = 0;
        // Status 5 fails at once with one send. Status 9 is sent again up to twice, 5 ms apart,
        // and becomes the error code if the third send is deferred too. A deferral that clears
        // leaves the code at 0.
        EXPECT_EQ(b.gfx.NativeAuxRead(0x50D, &v, 1), c.code == 0 ? GFX_OK : GFX_DRIVER_ERROR);
        EXPECT_EQ(b.Packets().size(), c.sends);
        EXPECT_EQ(b.gfx.GetErrorCode(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(b.gfx.GetErrorText(),
                      L"NativeAuxRead... failed! (" + std::to_wstring(c.code) + L")");
        }
        EXPECT_EQ(b.SpinsMs(), c.spins);
    }
}

// A packet that never completed (status 0) is a failure, never a success.
TEST(GfxAmdTest, PacketWithoutStatusFails) {
    VirtualClock clock;
    EmulatedLibrary library(clock, Topology::OneChip(), {}, {.mode = sim::Mode::App},
                            {.disconnectAfterPayloadBytes = 0});
    GfxLibAmd gfx(clock, library);
    ASSERT_EQ(gfx.Init(), GFX_OK);
    uint32_t port = 0;
    std::wstring out;
    ASSERT_EQ(gfx.ScanPorts(PROBE_BRANCH_ID, &port, 0, out), GFX_OK) << out;
    const uint8_t piece[16] = {};
    // The chip drops off at the first payload bytes, after the scan has passed. A status of 0
    // would read as no error, so the recorded code is 0x100 instead.
    EXPECT_EQ(gfx.NativeAuxWrite(0x80000, piece, 16), GFX_DRIVER_ERROR);
    EXPECT_EQ(gfx.GetErrorCode(), 0x100);
    const uint8_t marker = 0x55;
    EXPECT_EQ(gfx.NativeAuxWrite(0x50E, &marker, 1), GFX_DRIVER_ERROR);
    // The marker write above failed as well, so the chip must not have seen it.
    EXPECT_FALSE(library.ChipOn(0)->FailureMarked());
}

TEST(GfxAmdTest, DdcBlocksCarryTheAddressByte) {
    AmdBench b;
    b.Scan();
    const uint8_t request[8] = {0x51, 0x85, 0xC2, 0, 0, 3, 0x0A, 0x71};
    ASSERT_EQ(b.gfx.DdcAuxWrite(0x6E, request, 8), GFX_OK);
    uint8_t reply[131] = {};
    int32_t length = 0;
    ASSERT_EQ(b.gfx.DdcAuxRead(0x6E, reply, &length), GFX_OK);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(reply[6], 0x0C);
    const auto calls = b.DdcCalls();
    // The write sends the 8 request bytes behind the address 0x6E, 9 in all. The read asks at
    // 0x6F, the same address with the read bit set, for a 2-byte header and then for the 6 bytes
    // that remain, which gives the length of 8.
    ASSERT_EQ(calls.size(), 3u);  // the block written, the header, the rest
    EXPECT_EQ(calls[0].sent.size(), 9u);
    EXPECT_EQ(calls[0].sent[0], 0x6E);
    EXPECT_EQ(calls[0].option, 0x20);
    EXPECT_EQ(calls[1].sent, std::vector<uint8_t>{0x6F});
    EXPECT_EQ(calls[1].receiveLength, 2);
    EXPECT_EQ(calls[2].receiveLength, 6);
    EXPECT_EQ(b.SpinsMs(), (std::vector<double>{0.7, 0.7}));
}

TEST(GfxAmdTest, DdcReadHeaderIsTriedThirtyOneTimes) {
    AmdBench b(Topology::OneChip(), {.ddcBlocks = {{7, 1, 0}}});
    b.Scan();
    uint8_t reply[131];
    int32_t length = 0;
    EXPECT_EQ(b.gfx.DdcAuxRead(0x6E, reply, &length), GFX_DRIVER_ERROR);
    // 31 tries have 30 pauses of 20 ms between them, 600 ms in total, with none after the last.
    EXPECT_EQ(b.DdcCalls().size(), 31u);
    EXPECT_EQ(b.SpinsMs(), std::vector<double>(30, 20.0));
    EXPECT_EQ(b.gfx.GetErrorCode(), 7);
    EXPECT_EQ(b.gfx.GetErrorText(), L"DdcAuxRead... failed! (7)");

    // A reply from another address: a bad reply that records nothing.
    AmdBench other(Topology{{}, {{.ddcReply = {0x50, 0x85, 0, 0, 0, 0, 0x0C, 0}}}});
    other.Scan(GFX_NOT_FOUND);
    // Clears what the failed scan may have recorded, so that the checks below see the DDC read
    // alone.
    other.gfx.ClearError();
    EXPECT_EQ(other.gfx.DdcAuxRead(0x6E, reply, &length), GFX_BAD_REPLY);
    EXPECT_EQ(other.gfx.GetErrorCode(), 0);
    EXPECT_EQ(other.gfx.GetErrorText(), L"");
}

TEST(GfxAmdTest, DdcProbeFindsTheChip) {
    AmdBench b;
    ASSERT_EQ(b.gfx.Init(), GFX_OK);
    std::wstring out;
    // Starts at 7 so that the 0 expected below must have been written by the scan.
    uint32_t port = 7;
    EXPECT_EQ(b.gfx.ScanPorts(PROBE_DDC, &port, 0x6E, out), GFX_OK) << out;
    EXPECT_EQ(port, 0u);
}

TEST(GfxAmdTest, ProgramsTheChipInBothModes) {
    for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
        AmdBench b(Topology::OneChip(), {}, {.mode = mode});
        b.Scan();
        IspEngine engine;
        // Engine and backend share the bench's clock, so the waits of both fall on one virtual
        // timeline.
        engine.clock = &b.clock;
        engine.gfx = &b.gfx;
        test::LoadSampleImages(engine);
        ASSERT_TRUE(engine.RunIsp()) << engine.GetLastErrorText();
        EXPECT_TRUE(b.library.ChipOn(0)->UpdateEnded());
        const auto spins = b.SpinsMs();
        // The payload goes in 16-byte pieces, each write preceded by a 0.7 ms pause. The division
        // rounds up, so 33 bytes would need 3 pieces. It is a lower bound because other writes
        // pause as well.
        EXPECT_GE(std::count(spins.begin(), spins.end(), 0.7), (test::FwPayload() + 15) / 16);
    }
    // The library is stopped once when the backend goes.
    VirtualClock clock;
    EmulatedLibrary library(clock, Topology::OneChip(), {});
    {
        // The inner scope destroys the backend before the counts are read. The library is declared
        // outside it and must outlive the backend.
        GfxLibAmd gfx(clock, library);
        gfx.Init();
        gfx.Init();
    }
    // Each Init loads the library again, but the two loads end in a single destroy.
    EXPECT_EQ(library.Loads(), 2);
    EXPECT_EQ(library.Destroys(), 1);
}

}  // namespace
}  // namespace sorv
