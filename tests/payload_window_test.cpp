/*
 * Sends payloads of chosen sizes through the engine to a simulated chip and checks the writes,
 * status reads and pauses that follow. Data goes out in writes of up to 16 bytes from address
 * 0x80000. After 32768 bytes the window is full: the engine polls kCmd until the chip has received
 * and then processed it, and the addresses start over. Send() clears the bench's records first, so
 * the counts belong to one payload.
 */
#include <gtest/gtest.h>

#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using sim::AuxFault;
using sim::AuxOp;
using sim::ChipConfig;
using sim::Faults;
using test::SimBench;

constexpr uint32_t kCmd = 0x50E;

// Mixing in the high byte makes neighbouring 256-byte blocks differ: index 256 gives 1, where the
// low byte alone would repeat the 0 of index 0.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i ^ (i >> 8));
    return b;
}

struct Sent {
    uint8_t result;
    std::vector<sim::Transaction> writes;
};

Sent Send(SimBench& bench, size_t n) {
    const auto data = Bytes(n);
    bench.Forget();
    const uint8_t r = bench.engine.SendPayload(data.data(), static_cast<uint32_t>(n));
    return {r, bench.Writes()};
}

TEST(SendPayloadTest, EmptyPayloadWritesNothing) {
    SimBench bench;
    const Sent s = Send(bench, 0);
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(s.writes.empty());
}

TEST(SendPayloadTest, SixteenByteWritesThroughTheWindow) {
    SimBench bench;
    const Sent s = Send(bench, 100);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.writes.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(s.writes[i].address, 0x80000 + 16 * i);
        EXPECT_EQ(s.writes[i].bytes.size(), i < 6 ? 16u : 4u);
    }
    EXPECT_EQ(bench.engine.bytesSent, 100u);
    EXPECT_EQ(bench.ReadsOf(kCmd), 0);  // a window that is not full is not acknowledged
}

TEST(SendPayloadTest, FullWindowIsAcknowledgedOnce) {
    SimBench bench;
    const Sent s = Send(bench, 32768);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.writes.size(), 2048u);
    // received: 2 ms, read 0x07; 200 ms; processed: 50 ms, read 0x03
    EXPECT_EQ(bench.ReadsOf(kCmd), 2);
    EXPECT_EQ(bench.PausesOf(PauseKind::Spin), std::vector<double>{2});
    EXPECT_EQ(bench.PausesOf(PauseKind::Sleep), (std::vector<double>{200, 50}));
}

TEST(SendPayloadTest, OneByteMoreEndsWithAnUnacknowledgedWrite) {
    SimBench bench;
    const Sent s = Send(bench, 32769);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.writes.size(), 2049u);
    // The window was full at 32768 bytes, so the last byte goes to its base again and not to
    // 0x88000.
    EXPECT_EQ(s.writes.back().address, 0x80000u);
    EXPECT_EQ(s.writes.back().bytes.size(), 1u);
    EXPECT_EQ(bench.ReadsOf(kCmd), 2);
    EXPECT_EQ(bench.engine.bytesSent, 32769u);
}

TEST(SendPayloadTest, ProcessedAtOnceSkipsTheLongSleep) {
    ChipConfig config;
    // With both delays at 0 the 200 ms sleep drops out, while the 50 ms one and the second read
    // remain.
    config.windowReceiveMs = 0;
    config.windowProcessMs = 0;
    SimBench bench(config);
    EXPECT_EQ(Send(bench, 32768).result, 0);
    EXPECT_EQ(bench.PausesOf(PauseKind::Sleep), std::vector<double>{50});
    EXPECT_EQ(bench.ReadsOf(kCmd), 2);
}

TEST(SendPayloadTest, HeaderOfFortyEightBytesIsRejected) {
    SimBench bench;
    EXPECT_EQ(Send(bench, 48).result, 0xE1);
    EXPECT_EQ(bench.engine.LastErrorCode(), GFX_BAD_REPLY);
    EXPECT_EQ(bench.engine.GetLastErrorText(), L"Payload header not correct!");
}

TEST(SendPayloadTest, FailureOnTheFourthWriteKeepsTheWriteError) {
    // 0x80030 is written fourth, after 3 * 16 = 48 bytes; the error text gives that byte count,
    // not the number of the write.
    SimBench bench({}, {.aux = {{AuxOp::Write, 0x80030, 1, 0}}});
    const Sent s = Send(bench, 1000);
    EXPECT_EQ(s.result, 0xE1);
    EXPECT_EQ(s.writes.size(), 4u);
    EXPECT_EQ(bench.engine.LastErrorCode(), GFX_DRIVER_ERROR);
    EXPECT_EQ(bench.engine.GetLastErrorText(), L"Failed to send payload on AUX write 48");
}

TEST(SendPayloadTest, FailedWriteReportsBytesSentOfTheRun) {
    // Addresses start over in each window, so the second write to 0x80010 belongs to the second
    // window. By then 1000 + 32768 + 16 = 33784 bytes are counted, because bytesSent runs on from
    // one payload to the next.
    SimBench bench({}, {.aux = {{AuxOp::Write, 0x80010, 2, 0}}});
    bench.engine.bytesSent = 1000;  // an earlier payload of the same run
    EXPECT_EQ(Send(bench, 32768 + 64).result, 0xE2);
    EXPECT_EQ(bench.engine.GetLastErrorText(), L"Failed to send payload on AUX write 33784");
}

struct AckFault {
    const char* name;
    Faults faults;
    uint8_t result;
    int32_t code;
    const wchar_t* text;
    int reads;
};

// With only 0x03 stuck, one read passes the received step and 60 more run out in the processed
// step, 61 in all. With 0x07 stuck too, the received step itself gives up after 800. A failed read
// in the processed step counts only if it is the last: failing read 61 gives 0xE2, while failing
// read 2 is passed over and read 3 succeeds.
const AckFault kAckFaults[] = {
    {"ReceivedReadFails",
     {.aux = {{AuxOp::Read, kCmd, 1, 0}}},
     0xE2,
     GFX_DRIVER_ERROR,
     L"Failed to read DPCD cmd status for chunk# 0 received!",
     1},
    {"ReceivedTimesOut",
     {.stuck = {{kCmd, 0x07}, {kCmd, 0x03}}},
     0xE3,
     GFX_BAD_REPLY,
     L"Checking chunk# 0 received timed out!",
     800},
    {"ProcessedTimesOut",
     {.stuck = {{kCmd, 0x03}}},
     0xE3,
     GFX_BAD_REPLY,
     L"Checking chunk# 0 processed timed out!",
     61},
    {"ProcessedLastReadFails",
     {.aux = {{AuxOp::Read, kCmd, 61, 0}}, .stuck = {{kCmd, 0x03}}},
     0xE2,
     GFX_DRIVER_ERROR,
     L"Failed to read DPCD cmd status for chunk# 0 processed!",
     61},
    {"ProcessedEarlierReadFailsUnrecorded", {.aux = {{AuxOp::Read, kCmd, 2, 0}}}, 0, 0, L"", 3},
};

class WindowAckTest : public testing::TestWithParam<AckFault> {};

TEST_P(WindowAckTest, EachAcknowledgementFault) {
    const AckFault& c = GetParam();
    SimBench bench({}, c.faults);
    // The 16 bytes past the full window need write number 2049, which shows whether the engine
    // went on after the acknowledgement.
    EXPECT_EQ(Send(bench, 32768 + 16).result, c.result);
    EXPECT_EQ(bench.engine.LastErrorCode(), c.code);
    EXPECT_EQ(bench.engine.GetLastErrorText(), c.text);
    EXPECT_EQ(bench.ReadsOf(kCmd), c.reads);
    // Nothing is written after a failed acknowledgement.
    EXPECT_EQ(bench.Writes().size(), c.result == 0 ? 2049u : 2048u);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowAckTest, testing::ValuesIn(kAckFaults),
                         [](const testing::TestParamInfo<AckFault>& p) { return p.param.name; });

TEST(SendPayloadTest, ChunkNumbersCountInEightBits) {
    // Each window takes one received and one processed read: the first read
    // of window k (from 0) is read 2k + 1.
    for (const auto& [window, text] :
         {std::pair{255, L"Failed to read DPCD cmd status for chunk# 255 received!"},
          std::pair{256, L"Failed to read DPCD cmd status for chunk# 0 received!"}}) {
        SimBench bench({},
                       {.aux = {{AuxOp::Read, kCmd, static_cast<uint32_t>(2 * window + 1), 0}}});
        // The payload ends with the faulty window exactly full; a partly filled one is not
        // acknowledged, so the failing read, 511 or 513, would not take place.
        EXPECT_EQ(Send(bench, 32768u * (window + 1)).result, 0xE2);
        EXPECT_EQ(bench.engine.GetLastErrorText(), text);
    }
}

}  // namespace
}  // namespace sorv
