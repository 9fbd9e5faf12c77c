/*
 * Drives the simulated graphics backend against chip models and checks what reaches the AUX bus,
 * which error the backend keeps and which port a scan picks. The transfer and error tests take a
 * ready-wired backend and chip from SimBench. The scan and adapter tests build clock, chips and
 * backend by hand, because they need a second port or an adapter table. Ports are numbered from 1
 * in the order the chips are attached.
 */
#include <gtest/gtest.h>

#include "gfx/adapter_selection.h"
#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using sim::AuxFault;
using sim::AuxOp;
using test::SimBench;

TEST(GfxLibSimTest, NativeTransfersGoInSixteenBytePieces) {
    SimBench bench;
    uint8_t buffer[33] = {};
    // A read refuses a zero length or a null buffer, while a write with a negative length succeeds
    // as a no-op. The empty traffic shows that none of the three reaches the chip.
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x100, buffer, 0), GFX_BAD_ARGUMENT);
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x100, nullptr, 4), GFX_BAD_ARGUMENT);
    EXPECT_EQ(bench.gfx.NativeAuxWrite(0x100, buffer, -5), GFX_OK);
    EXPECT_TRUE(bench.chip.Traffic().empty());

    // 33 bytes go out as 16 + 16 + 1, so the address moves on by 0x10 per piece and the last piece
    // holds one byte.
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x100, buffer, 33), GFX_OK);
    const auto t = bench.chip.Traffic();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].address, 0x100u);
    EXPECT_EQ(t[1].address, 0x110u);
    EXPECT_EQ(t[2].address, 0x120u);
    EXPECT_EQ(t[2].bytes.size(), 1u);
}

TEST(GfxLibSimTest, DeferredTransactionsAreRetriedSevenTimes) {
    // The last two fields of a fault choose the matching access it hits and how often that access
    // is deferred. Seven deferrals leave the eighth attempt to succeed; eight use up every
    // attempt.
    SimBench bench({}, {.aux = {{AuxOp::Read, 0x50D, 1, 7}, {AuxOp::Read, 0x50E, 1, 8}}});
    uint8_t v = 0;
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x50D, &v, 1), GFX_OK);
    EXPECT_EQ(bench.chip.Traffic().size(), 8u);
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x50E, &v, 1), GFX_DRIVER_ERROR);
    EXPECT_EQ(bench.gfx.GetErrorText(), L"NativeAuxRead... failed! (DEFER)");
}

TEST(GfxLibSimTest, FirstDriverErrorStaysUntilCleared) {
    SimBench bench({}, {.aux = {{AuxOp::Write, 0x50D, 0, 0}}});
    uint8_t v = 1;
    EXPECT_EQ(bench.gfx.NativeAuxWrite(0x50D, &v, 1), GFX_DRIVER_ERROR);
    // Uninit does not touch the recorded error, so the next read fails for a new reason but the
    // text still names the write.
    bench.gfx.Uninit();
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x50D, &v, 1), GFX_DRIVER_ERROR);
    EXPECT_EQ(bench.gfx.GetErrorText(), L"NativeAuxWrite... failed! (NACK)");
    EXPECT_EQ(bench.gfx.GetErrorCode(), 0x20);
    bench.gfx.ClearError();
    EXPECT_EQ(bench.gfx.NativeAuxRead(0x50D, &v, 1), GFX_DRIVER_ERROR);
    EXPECT_EQ(bench.gfx.GetErrorText(), L"NativeAuxRead... failed! (not initialised)");
}

TEST(GfxLibSimTest, ScanFindsTheChipOnTheFirstAnsweringPort) {
    VirtualClock clock;
    // Attached first, this chip answers on port 1 with a foreign branch ID, so the scan has to
    // pass over an answering port.
    sim::ChipModel stranger(clock, {}, {.branchId = std::string("XYZ")});
    sim::ChipModel chip(clock, {.mode = sim::Mode::App});
    GfxLibSim gfx(clock);
    gfx.AttachChip(&stranger, L"HDMI");
    gfx.AttachChip(&chip);
    ASSERT_EQ(gfx.Init(), GFX_OK);
    EXPECT_EQ(gfx.vendorName, L"Simulator");

    uint32_t port = 0;
    std::wstring text = L"old";
    // Port 0 asks for a scan of all ports; on success it is overwritten with the port found, and
    // the old text is replaced, not extended.
    EXPECT_EQ(gfx.ScanPorts(PROBE_BRANCH_ID, &port, 0, text), GFX_OK);
    EXPECT_EQ(port, 2u);
    EXPECT_EQ(gfx.portType, L"DP");
    EXPECT_EQ(text,
              L"  Port 1 (HDMI): query error 5: DPCD branch ID string \"XYZ\" not matched!\r\n"
              L"  Port 2 (DP): Sorv chip found\r\n");

    // A port setting restricts the scan to that port; a failed scan keeps
    // the port chosen before.
    port = 1;
    EXPECT_EQ(gfx.ScanPorts(PROBE_BRANCH_ID, &port, 0, text), GFX_NOT_FOUND);
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(gfx.CurrentPort(), 2u);
    port = 9;
    EXPECT_EQ(gfx.ScanPorts(PROBE_DDC, &port, 0x6E, text), GFX_NOT_FOUND);
    EXPECT_EQ(text, L"  No simulated port found\r\n");
}

TEST(GfxLibSimTest, OnlyChosenByName) {
    VirtualClock clock;
    sim::ChipModel chip(clock);
    GfxLibSim gfx(clock);
    gfx.AttachChip(&chip);
    const GfxCandidate table[] = {{GFX_SIMULATOR, "sim", &gfx}};
    uint32_t port = 0;
    std::wstring report;
    GfxLib* active = nullptr;
    // The simulator is in the table but not in the automatic scan order, so GFX_AUTO finds no
    // backend; asking for it by its own identifier connects.
    EXPECT_EQ(InitGraphicsAdapter(table, GFX_AUTO, &port, report, active, PROBE_BRANCH_ID, 0,
                                  kVendorAutoScanOrder),
              ADAPTER_NO_BACKEND);
    EXPECT_EQ(InitGraphicsAdapter(table, GFX_SIMULATOR, &port, report, active), ADAPTER_CONNECTED);
    EXPECT_EQ(
        report,
        L"Graphics adapter initialization:\r\n  Simulator [Sorv chip simulator]: Init done\r\n"
        L"  Port 1 (DP): Sorv chip found\r\n");
    EXPECT_EQ(port, 1u);
}

}  // namespace
}  // namespace sorv
