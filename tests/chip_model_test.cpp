#include <gtest/gtest.h>

#include <functional>

#include "images/sample_images.h"
#include "sim/chip_model.h"
#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using test::SimBench;

// A F/W payload of n bytes (the sample file may be longer).
std::vector<uint8_t> FwPayload(uint32_t n) {
    // n must be at least 8, as the unsigned subtraction would wrap below that. The resize makes
    // the length exactly n.
    auto file = MakeSampleFw({.version = 0x03070900, .segments = {n - 8}});
    file.resize(n);
    return file;
}

uint8_t ReadSink(SimBench& b) {
    // Starts at 0, which is none of the modes the tests wait for.
    uint8_t v = 0;
    b.gfx.NativeAuxRead(0x50D, &v, 1);
    return v;
}

// Brings an App-mode chip to the point where it takes a payload: 0xFE requests the update, and
// 0xFC appears once the flash is erased.
void EnterUpdateMode(SimBench& b) {
    ASSERT_EQ(b.engine.WriteSinkMode(0xFE), GFX_OK);
    // The time comes from the chip's own configuration, so tests may change eraseMs freely.
    b.clock.Sleep(b.chip.Config().eraseMs);
    ASSERT_EQ(ReadSink(b), 0xFC);
}

TEST(ChipModelTest, WholePayloadValidatesAndTheNewFirmwareRuns) {
    SimBench b({.mode = sim::Mode::App, .eraseMs = 800});
    EnterUpdateMode(b);
    // 70000 bytes fill the 32768-byte window twice and leave 4464 bytes for a third pass, so the
    // wrap to the window's start is covered.
    const auto fw = FwPayload(70000);
    ASSERT_EQ(b.engine.SendPayload(fw.data(), 70000), 0);
    b.clock.Sleep(b.chip.Config().validateMs);
    EXPECT_EQ(ReadSink(b), 0xF8);
    EXPECT_EQ(b.chip.FirmwareReceived(), fw);
    // Writing 0x00 ends the update; the version checked below is the one FwPayload put into the
    // image.
    EXPECT_EQ(b.engine.WriteSinkMode(0x00), GFX_OK);
    EXPECT_TRUE(b.chip.UpdateEnded());
    EXPECT_EQ(b.chip.RunningFwVersion(), 0x03070900u);
}

TEST(ChipModelTest, PayloadOutOfOrderOrShortNeverValidates) {
    const auto fw = FwPayload(40000);
    {
        SimBench b({.mode = sim::Mode::App});
        EnterUpdateMode(b);
        // Offset 0x10 is written before offset 0. The complete payload sent afterwards must not
        // repair that.
        ASSERT_EQ(b.gfx.NativeAuxWrite(0x80010, fw.data(), 16), GFX_OK);  // skips the first piece
        ASSERT_EQ(b.engine.SendPayload(fw.data(), 40000), 0);
        // Ten seconds are enough for a good payload of this size to validate, as the
        // overwritten-image case in the next test shows, so a missing 0xF8 is a refusal and not a
        // short wait.
        b.clock.Sleep(10000);
        EXPECT_NE(ReadSink(b), 0xF8);
    }
    {
        SimBench b({.mode = sim::Mode::App});
        EnterUpdateMode(b);
        // One byte short: sending succeeds, but the chip keeps waiting for the rest.
        ASSERT_EQ(b.engine.SendPayload(fw.data(), 39999), 0);
        b.clock.Sleep(10000);
        EXPECT_NE(ReadSink(b), 0xF8);
    }
    {
        // Whole, then one piece too many before validation ended.
        SimBench b({.mode = sim::Mode::App});
        EnterUpdateMode(b);
        ASSERT_EQ(b.engine.SendPayload(fw.data(), 40000), 0);
        // The place right after the payload: 40000 % 32768 = 7232, so the address is 0x81C40.
        ASSERT_EQ(b.gfx.NativeAuxWrite(0x80000 + 40000 % 32768, fw.data(), 16), GFX_OK);
        b.clock.Sleep(10000);
        EXPECT_NE(ReadSink(b), 0xF8);
        // The received firmware stays empty until an image validates.
        EXPECT_TRUE(b.chip.FirmwareReceived().empty());
    }
}

TEST(ChipModelTest, RefusesWhatARealChipCannotTake) {
    {
        // A payload larger than the flash never validates.
        SimBench b({.mode = sim::Mode::App, .flashSizeKb = 64});
        // 64 KB is 65536 bytes, less than the 70000 sent. SendPayload still returns 0, so the
        // refusal shows only in the sink mode and the empty image.
        EnterUpdateMode(b);
        const auto fw = FwPayload(70000);
        ASSERT_EQ(b.engine.SendPayload(fw.data(), 70000), 0);
        b.clock.Sleep(10000);
        EXPECT_NE(ReadSink(b), 0xF8);
        EXPECT_TRUE(b.chip.FirmwareReceived().empty());
    }
    {
        // A driver without segments never boots.
        SimBench b({.mode = sim::Mode::Irom});
        // The chip must be in code loading mode before it takes a driver payload.
        ASSERT_TRUE(b.engine.EnableCodeLoadingMode());
        const uint8_t empty[2] = {0x00, 0x00};
        ASSERT_EQ(b.engine.SendPayload(empty, 2), 0);
        b.clock.Sleep(10000);
        EXPECT_NE(ReadSink(b), 0x07);
        EXPECT_TRUE(b.chip.DriverReceived().empty());
    }
    {
        // Validated, then overwritten: the end request must not start it.
        SimBench b({.mode = sim::Mode::App});
        EnterUpdateMode(b);
        const auto fw = FwPayload(40000);
        ASSERT_EQ(b.engine.SendPayload(fw.data(), 40000), 0);
        b.clock.Sleep(10000);
        // The image has to be valid first, otherwise the next write would prove nothing.
        ASSERT_EQ(ReadSink(b), 0xF8);
        ASSERT_EQ(b.gfx.NativeAuxWrite(0x80000 + 40000 % 32768, fw.data(), 16), GFX_OK);
        EXPECT_NE(ReadSink(b), 0xF8);
        // The write itself is still acknowledged, so its result does not tell whether the update
        // ended.
        EXPECT_EQ(b.engine.WriteSinkMode(0x00), GFX_OK);
        EXPECT_FALSE(b.chip.UpdateEnded());
    }
}

// What a DisplayPort source reads of every sink, whatever the chip runs:
// the kernel reads DPCD_REV before each read, and a driver SINK_COUNT.
TEST(ChipModelTest, ReceiverCapabilitiesAnswerInEveryState) {
    for (const sim::After after : {sim::After::Nothing, sim::After::CodeLoading, sim::After::Driver,
                                   sim::After::DriverHung, sim::After::Erase, sim::After::Payload,
                                   sim::After::FailureMarker, sim::After::Validated}) {
        for (const uint8_t sinks : {0, 1}) {
            SimBench b({.mode = sim::Mode::App, .sinkCount = sinks, .after = after});
            uint8_t caps[8] = {};
            ASSERT_EQ(b.gfx.NativeAuxRead(0x000, caps, 8), GFX_OK);
            EXPECT_EQ(caps[0], 0x12);   // DPCD 1.2: never 0, which a source takes for no sink
            EXPECT_EQ(caps[5] & 1, 1);  // a branch device
            // Starts at a value neither case expects, so a sink count of 0 must really have been
            // read.
            uint8_t count = 0xFF;
            ASSERT_EQ(b.gfx.NativeAuxRead(0x200, &count, 1), GFX_OK);
            EXPECT_EQ(count, sinks);
        }
    }
}

// The kernel resends a piece whose ACK it lost: every piece and command the
// chip hears twice still ends in the same validated image. A piece with other
// bytes at that place still spoils the payload.
TEST(ChipModelTest, EveryPieceAndCommandHeardTwice) {
    const auto fw = FwPayload(70000);
    for (const bool same : {true, false}) {
        SimBench b({.mode = sim::Mode::App});
        const uint8_t update = 0xFE;
        // The update request is part of the repetition: EnterUpdateMode sends 0xFE a second time.
        b.chip.NativeWrite(0x50D, &update, 1);
        EnterUpdateMode(b);
        for (uint32_t at = 0; at < fw.size(); at += 16) {
            const uint32_t n = std::min<uint32_t>(16, static_cast<uint32_t>(fw.size()) - at);
            // Offsets wrap within the 32 KiB window: offset 40000 goes to 0x80000 + 7232 =
            // 0x81C40.
            const uint32_t address = 0x80000 + at % 0x8000;
            ASSERT_EQ(b.chip.NativeWrite(address, fw.data() + at, n), sim::AuxReply::Ack);
            std::vector<uint8_t> again(fw.begin() + at, fw.begin() + at + n);
            // 40000 is a multiple of 16, so exactly one repeated piece differs, by a single bit.
            if (!same && at == 40000) again[0] ^= 1;
            ASSERT_EQ(b.chip.NativeWrite(address, again.data(), n), sim::AuxReply::Ack);
            // Happens at 32768 and 65536 bytes. Without the pause the next piece would land in a
            // window the chip has not emptied yet.
            if ((at + n) % 0x8000 == 0) b.clock.Sleep(500);  // the window is taken
        }
        b.clock.Sleep(b.chip.Config().validateMs);
        EXPECT_EQ(ReadSink(b) == 0xF8, same);
        if (!same) continue;
        EXPECT_EQ(b.chip.FirmwareReceived(), fw);
        const uint8_t end = 0x00;
        // The end request is doubled as well; the second one must leave the chip in App mode with
        // the update ended.
        b.chip.NativeWrite(0x50D, &end, 1);
        b.chip.NativeWrite(0x50D, &end, 1);
        EXPECT_TRUE(b.chip.UpdateEnded());
        EXPECT_EQ(b.chip.CurrentMode(), sim::Mode::App);
    }
}

TEST(ChipModelTest, AppModeReportsFlashInformationAfterUpdateRequest) {
    SimBench b({.mode = sim::Mode::App, .flashId = 0x1234, .flashSizeKb = 2048});
    uint8_t status = 0;
    ASSERT_EQ(b.engine.WriteSinkMode(0xFE), GFX_OK);
    b.gfx.NativeAuxRead(0x50E, &status, 1);
    // The flash information takes flashInfoMs to appear, so the ready value 0xA1 must not show at
    // once.
    EXPECT_NE(status, 0xA1);
    b.clock.Sleep(b.chip.Config().flashInfoMs);
    b.gfx.NativeAuxRead(0x50E, &status, 1);
    EXPECT_EQ(status, 0xA1);
    b.engine.ReadFlashInfo();
    EXPECT_EQ(b.engine.flashId, 0x1234);
    EXPECT_EQ(b.engine.flashSizeKb, 2048);
}

TEST(ChipModelTest, FailureMarkerIsKept) {
    SimBench b;
    EXPECT_FALSE(b.chip.FailureMarked());
    EXPECT_EQ(b.engine.SignalIspFailure(), GFX_OK);
    EXPECT_TRUE(b.chip.FailureMarked());
    EXPECT_EQ(b.chip.CmdStatus(), 0x55);
}

TEST(ChipModelTest, DisconnectCutsEverythingAfterThePayloadBytes) {
    // The 64 bytes travel in pieces of 16: two are acknowledged, the third gets no reply and the
    // fourth is never sent, which makes three recorded writes.
    SimBench b({}, {.disconnectAfterPayloadBytes = 32});
    const auto data = std::vector<uint8_t>(64, 1);
    EXPECT_EQ(b.gfx.NativeAuxWrite(0x80000, data.data(), 64), GFX_DRIVER_ERROR);
    const auto writes = b.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].reply, sim::AuxReply::NoReply);
    // The link stays dead, so the failure marker cannot reach the chip either.
    EXPECT_EQ(b.engine.SignalIspFailure(), GFX_DRIVER_ERROR);
    EXPECT_FALSE(b.chip.FailureMarked());
}

// Each transaction takes its time on the link: moved on, never a pause.
TEST(ChipModelTest, TransactionsTakeTheirLinkTime) {
    // The transfers below capture this buffer and the byte by reference, so both must outlive the
    // table.
    const std::vector<uint8_t> sixteen(16, 0xAB);
    uint8_t byte = 0;
    // Expected times add up per transaction: a read deferred twice costs 108 + 108 + 116 = 332
    // microseconds and counts as three transactions.
    const struct {
        const char* what;
        sim::Faults faults;
        std::function<void(SimBench&)> transfer;
        int64_t us;
        uint64_t transactions;
    } cases[] = {
        {"16-byte write",
         {},
         [&](SimBench& b) { b.gfx.NativeAuxWrite(0x80000, sixteen.data(), 16); },
         236,
         1},
        {"1-byte read", {}, [&](SimBench& b) { b.gfx.NativeAuxRead(0x50D, &byte, 1); }, 116, 1},
        {"a read deferred twice",
         {.aux = {{sim::AuxOp::Read, 0x50D, 1, 2}}},
         [&](SimBench& b) { b.gfx.NativeAuxRead(0x50D, &byte, 1); },
         108 + 108 + 116,
         3},
        {"no reply",
         {.disconnectAfterPayloadBytes = 0},
         [&](SimBench& b) { b.gfx.NativeAuxWrite(0x80000, sixteen.data(), 16); },
         68 + 160 + 400,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimBench b({}, c.faults);
        c.transfer(b);
        EXPECT_EQ(b.clock.ElapsedUs(), c.us);
        EXPECT_EQ(b.chip.LinkTimeUs(), c.us);
        EXPECT_EQ(b.chip.TransactionCount(), c.transactions);
        // Link time moves the clock without being listed as a pause, which keeps it apart from the
        // waits the code asks for.
        EXPECT_TRUE(b.clock.Pauses().empty());

        // With linkTime off the same transfer takes no time but is still counted in full.
        SimBench off({.linkTime = false}, c.faults);
        c.transfer(off);
        EXPECT_EQ(off.clock.ElapsedUs(), 0);
        EXPECT_EQ(off.chip.TransactionCount(), c.transactions);
    }
}

// A slow link adds its latency to every transaction, and a jittery one a
// reproducible draw: the same seed, the same time.
TEST(ChipModelTest, LatencyAndJitterAddToEachTransaction) {
    uint8_t byte = 0;
    const auto hundredReads = [&](const sim::ChipConfig& config) {
        SimBench b(config);
        for (int i = 0; i < 100; ++i)
            b.gfx.NativeAuxRead(0x50D, &byte, 1);
        return b.clock.ElapsedUs();
    };
    EXPECT_EQ(hundredReads({}), 100 * 116);
    EXPECT_EQ(hundredReads({.latencyUs = 400}), 100 * (116 + 400));
    const int64_t jittery = hundredReads({.jitterUs = 1000, .jitterSeed = 5});
    EXPECT_EQ(hundredReads({.jitterUs = 1000, .jitterSeed = 5}), jittery);
    EXPECT_NE(hundredReads({.jitterUs = 1000, .jitterSeed = 6}), jittery);
    // Uniform over 0..1000: a mean near 500, far from both ends.
    EXPECT_GT(jittery, 100 * (116 + 300));
    EXPECT_LT(jittery, 100 * (116 + 700));
}

// A fault at a rate: each EVERYth transaction at the address, from the Nth
// when given; a deferred one goes through after its defers.
TEST(ChipModelTest, FaultsComeAtARate) {
    const struct {
        const char* what;
        sim::AuxFault fault;
        std::vector<int> failing;  // of reads 1..12
    } cases[] = {
        {"each 4th", {.op = sim::AuxOp::Read, .address = 0x50D, .every = 4}, {4, 8, 12}},
        {"each 5th from the 2nd",
         {.op = sim::AuxOp::Read, .address = 0x50D, .nth = 2, .every = 5},
         {2, 7, 12}},
        {"the 3rd only", {.op = sim::AuxOp::Read, .address = 0x50D, .nth = 3}, {3}},
        {"deferred, then through",
         {.op = sim::AuxOp::Read, .address = 0x50D, .defers = 2, .every = 4},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimBench b({}, {.aux = {c.fault}});
        std::vector<int> failing;
        uint8_t byte = 0;
        for (int i = 1; i <= 12; ++i) {
            if (b.gfx.NativeAuxRead(0x50D, &byte, 1) != GFX_OK) failing.push_back(i);
        }
        EXPECT_EQ(failing, c.failing);
    }
    // The deferred ones cost their defers on the link: 3 reads, 2 defers each.
    SimBench b({}, {.aux = {{.op = sim::AuxOp::Read, .address = 0x50D, .defers = 2, .every = 4}}});
    uint8_t byte = 0;
    for (int i = 1; i <= 12; ++i)
        b.gfx.NativeAuxRead(0x50D, &byte, 1);
    EXPECT_EQ(b.chip.TransactionCount(), 12u + 3 * 2);
}

TEST(ChipModelTest, TrafficIsKeptOnlyWhenAsked) {
    VirtualClock clock;
    sim::ChipModel chip(clock);
    uint8_t byte = 0;
    // Made before recording starts: it is missing from the traffic yet included in the count of
    // two at the end.
    chip.NativeRead(0x50D, &byte, 1);
    EXPECT_TRUE(chip.Traffic().empty());
    chip.RecordTraffic();
    chip.NativeRead(0x50E, &byte, 1);
    ASSERT_EQ(chip.Traffic().size(), 1u);
    EXPECT_EQ(chip.Traffic()[0].address, 0x50Eu);
    EXPECT_EQ(chip.TransactionCount(), 2u);
}

}  // namespace
}  // namespace sorv
