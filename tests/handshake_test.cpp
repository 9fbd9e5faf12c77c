/*
 * Checks the engine's waits on the sink mode register, its recording of failures, and its message
 * and run state. The table-driven test brings the chip to the starting point of one handshake,
 * forgets the traffic so far, runs the wait and compares reads, pauses and the recorded error.
 * Time comes from a virtual clock, so even the long time-outs finish without real waiting. The
 * remaining tests cover the flash data read with driver-ready, refused register writes, an engine
 * without an access object, and the reset between runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "images/sample_images.h"
#include "tests/support/case_name.h"
#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using sim::AuxFault;
using sim::AuxOp;
using sim::ChipConfig;
using sim::Faults;
using sim::Mode;
using test::SimBench;

constexpr uint32_t kSink = 0x50D;
constexpr wchar_t kSinkReadFailed[] = L"Failed to read DPCD sink mode reg!";

enum class Handshake { CmdbReady, CodeLoading, DriverReady };

// One row of the table: the set-up of a handshake and all that can be observed afterwards. Result
// and error are separate columns because they can disagree: a wait may succeed and still leave an
// error recorded, or time out and record none.
struct HandshakeCase {
    const char* name;
    Handshake handshake;
    Faults faults;
    ChipConfig config;
    bool result;
    int reads;   // of the sink mode register
    int pauses;  // busy waits, all of pauseMs
    double pauseMs;
    int32_t errorCode;
    const wchar_t* errorText;
};

// The CMDB wait needs a chip that is already running its application; code loading and
// driver-ready start from the default configuration instead.
ChipConfig App(bool cmdb = true) {
    ChipConfig c;
    c.mode = Mode::App;
    c.cmdbPresent = cmdb;
    return c;
}

// An nth of 0 fails every read of the register, any other value only that one, counted from 1. The
// closing 0 means no deferrals: the read is refused outright, so retrying does not help.
AuxFault FailSinkRead(uint32_t nth = 0) {
    return {AuxOp::Read, kSink, nth, 0};
}

// The counts follow from the order of pausing and reading. Waits that pause first have as many
// pauses as reads: ready after 4 ms means two pauses of 2 ms and two reads. Driver-ready reads
// first, so success on read 13 comes after 12 pauses, 120 ms in all, while a time-out pauses after
// its last read too, giving 200 of each, or 2 seconds.
const HandshakeCase kCases[] = {
    // CMDB: pause 2 ms, then read; up to 100 reads; 0xA1 (after 4 ms here) or 0xA2 ends it.
    {"CmdbSuccess", Handshake::CmdbReady, {}, App(), true, 2, 2, 2, 0, L""},
    {"CmdbFailedReadsGoOn",
     Handshake::CmdbReady,
     {.aux = {FailSinkRead()}},
     App(),
     false,
     100,
     100,
     2,
     GFX_DRIVER_ERROR,
     kSinkReadFailed},
    {"CmdbFailedFirstReadRecordedButReady",
     Handshake::CmdbReady,
     {.aux = {FailSinkRead(1)}},
     App(),
     true,
     2,
     2,
     2,
     GFX_DRIVER_ERROR,
     kSinkReadFailed},
    {"CmdbTimeout",
     Handshake::CmdbReady,
     {.stuck = {{kSink, 0xA1}}},
     App(),
     false,
     100,
     100,
     2,
     GFX_BAD_REPLY,
     L"Waiting for CMDB info ready timed out!"},
    {"CmdbAbsent",
     Handshake::CmdbReady,
     {},
     App(false),
     false,
     2,
     2,
     2,
     GFX_BAD_REPLY,
     L"Waiting for CMDB info ready timed out!"},
    // Code loading: pause 2 ms, then read; up to 100; a time-out records nothing.
    {"CodeLoadingSuccess", Handshake::CodeLoading, {}, {}, true, 2, 2, 2, 0, L""},
    {"CodeLoadingFailedReads",
     Handshake::CodeLoading,
     {.aux = {FailSinkRead()}},
     {},
     false,
     100,
     100,
     2,
     GFX_DRIVER_ERROR,
     kSinkReadFailed},
    {"CodeLoadingTimeout",
     Handshake::CodeLoading,
     {.stuck = {{kSink, 0x03}}},
     {},
     false,
     100,
     100,
     2,
     0,
     L""},
    // Driver ready: read, then pause 10 ms; up to 200; a failed read ends it.
    {"DriverReadySuccess", Handshake::DriverReady, {}, {}, true, 13, 12, 10, 0, L""},
    {"DriverReadyFailedRead",
     Handshake::DriverReady,
     {.aux = {FailSinkRead(3)}},
     {},
     false,
     1,
     0,
     10,
     GFX_DRIVER_ERROR,
     kSinkReadFailed},
    {"DriverReadyTimeout",
     Handshake::DriverReady,
     {.stuck = {{kSink, 0x07}}},
     {},
     false,
     200,
     200,
     10,
     GFX_BAD_REPLY,
     L"Waiting for ISP driver ready timed out!"},
};

class HandshakeTest : public testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, ReadsPausesAndRecordedError) {
    const HandshakeCase& c = GetParam();
    // Faults are in place from construction, so their counting includes accesses made while the
    // case is still being set up.
    SimBench bench(c.config, c.faults);
    IspEngine& e = bench.engine;
    bool result = false;
    switch (c.handshake) {
        case Handshake::CmdbReady:
            bench.Forget();
            result = e.WaitCmdbInfoReady();
            break;
        case Handshake::CodeLoading:
            bench.Forget();
            result = e.EnableCodeLoadingMode();
            break;
        case Handshake::DriverReady: {
            // Upload a driver first; the two sink mode reads of code loading
            // are where the driver-ready faults' counting starts.
            ASSERT_TRUE(e.EnableCodeLoadingMode());
            // The header takes 2 bytes plus 6 per segment, so one segment of 4096 - 8 makes a
            // payload of exactly the 4096 bytes sent.
            const auto driver = MakeSampleDriver({.segments = {4096 - 8}});
            ASSERT_EQ(e.SendPayload(driver.data(), 4096), 0);
            // This clears the counts the bench reports but not those of the faults. Two reads came
            // before, so a fault on read 3 hits the first read of the wait, and the row expects 1
            // read and no pause.
            bench.Forget();
            result = e.WaitIspDriverReady();
            break;
        }
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bench.ReadsOf(kSink), c.reads);
    const auto spins = bench.PausesOf(PauseKind::Spin);
    EXPECT_EQ(static_cast<int>(spins.size()), c.pauses);
    for (const double ms : spins)
        EXPECT_DOUBLE_EQ(ms, c.pauseMs);
    // These waits must be busy waits; changing one to a sleep would fail here even if its length
    // stayed the same.
    EXPECT_TRUE(bench.PausesOf(PauseKind::Sleep).empty());
    EXPECT_EQ(e.LastErrorCode(), c.errorCode);
    EXPECT_EQ(e.GetLastErrorText(), c.errorText);
}

INSTANTIATE_TEST_SUITE_P(Table, HandshakeTest, testing::ValuesIn(kCases),
                         test::CaseName<HandshakeCase>);

TEST(HandshakeTest, DriverReadyReadsFlashInformation) {
    ChipConfig config;
    config.flashId = 0xC840;
    config.flashSizeKb = 512;
    config.eraseHintMs = 2500;
    SimBench bench(config);
    IspEngine& e = bench.engine;
    ASSERT_TRUE(e.EnableCodeLoadingMode());
    // One segment of 2048 - 8 fills the smallest permitted driver file completely, so the bytes
    // the chip received can be compared with the whole file.
    const auto driver = MakeSampleDriver({.segments = {2048 - 8}});
    ASSERT_EQ(e.SendPayload(driver.data(), 2048), 0);
    // Besides waiting, this call fills the engine's flash fields from what the chip reports, so
    // they are meaningful only after it has returned true.
    ASSERT_TRUE(e.WaitIspDriverReady());
    EXPECT_EQ(e.flashId, 0xC840);
    EXPECT_EQ(e.flashSizeKb, 512);
    EXPECT_EQ(e.eraseTimeHint, 2500);
    EXPECT_EQ(bench.chip.DriverReceived(), driver);
}

TEST(CommandChannelTest, FailedRegisterWritesAreRecorded) {
    SimBench bench({}, {.aux = {{AuxOp::Write, kSink, 0, 0}, {AuxOp::Write, 0x50E, 0, 0}}});
    IspEngine& e = bench.engine;
    EXPECT_EQ(e.WriteSinkMode(0x01), GFX_DRIVER_ERROR);
    EXPECT_EQ(e.GetLastErrorText(), L"Failed to write DPCD sink mode reg!");
    // The first error would otherwise stay, and the text of the second failure could not be seen.
    e.ClearLastError();
    EXPECT_EQ(e.SignalIspFailure(), GFX_DRIVER_ERROR);
    EXPECT_EQ(e.GetLastErrorText(), L"Failed to write DPCD cmd status reg!");
    EXPECT_FALSE(e.EnableCodeLoadingMode());
    EXPECT_EQ(bench.ReadsOf(kSink), 0);  // a failed request is not polled
}

TEST(CommandChannelTest, NoAccessObjectActsAsStatusTwo) {
    // The engine gets a clock but no graphics access; calls must then fail with a recorded error
    // instead of reaching for the absent object.
    IspEngine e;
    VirtualClock clock;
    e.clock = &clock;
    EXPECT_EQ(e.WriteSinkMode(0xFE), GFX_NOT_AVAILABLE);
    EXPECT_EQ(e.LastErrorCode(), GFX_NOT_AVAILABLE);
    ChipInfo info;
    EXPECT_FALSE(e.ReadChipInfo(info));
    EXPECT_EQ(e.GetLastErrorText(), L"Failed to read F/W info DPCD!");
}

TEST(EngineStateTest, MessagesCarryTimeStampsUnlessSwitchedOff) {
    IspEngine e;
    VirtualClock clock;
    e.clock = &clock;
    // The virtual clock starts at 09:30:00.000, so after 1234 ms the stamp reads 09:30:01.234.
    clock.Sleep(1234);
    e.AddMessage(L"Start Sorv ISP...\r\n");
    e.printTimeStamp = false;
    e.AddMessage(L"plain");
    e.AddMessage(std::wstring(600, L'x'));
    const auto m = e.Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], L"[09:30:01.234] Start Sorv ISP...\r\n");
    EXPECT_EQ(m[1], L"plain");
    EXPECT_EQ(m[2].size(), 600u);
    e.printTimeStamp = true;
    // Only stamped messages are shortened: of the 600 characters 511 remain after the stamp,
    // whereas the unstamped message above kept its full length.
    e.AddMessage(std::wstring(600, L'y'));
    EXPECT_EQ(e.Messages()[3], L"[09:30:01.234] " + std::wstring(511, L'y'));

    // Messages are handed out oldest first, and the read index moves on by one each time.
    EXPECT_EQ(e.TakeNextMessage(), m[0]);
    EXPECT_EQ(e.MessageReadIndex(), 1);
}

TEST(EngineStateTest, FirstErrorWinsUntilReset) {
    SimBench bench;
    IspEngine& e = bench.engine;
    e.RecordError(6, L"first");
    e.RecordError(7, L"second");
    EXPECT_EQ(e.LastErrorCode(), 6);
    EXPECT_EQ(e.GetLastErrorText(), L"first");
    // Each field is moved off its idle value first, and one message is taken so that the read
    // index is not 0; otherwise the checks after the reset would prove nothing.
    e.bytesSent = 10;
    e.bytesTotal = 20;
    e.eraseTimeHint = 3000;
    e.runState = kRunFailed;
    e.AddMessage(L"x");
    e.TakeNextMessage();
    e.ResetRunState();
    EXPECT_EQ(e.LastErrorCode(), 0);
    EXPECT_EQ(e.GetLastErrorText(), L"");
    EXPECT_EQ(e.runState, kRunIdle);
    EXPECT_EQ(e.bytesSent, 0u);
    EXPECT_EQ(e.bytesTotal, 0u);
    EXPECT_EQ(e.eraseTimeHint, 0);
    EXPECT_TRUE(e.Messages().empty());
    EXPECT_EQ(e.MessageReadIndex(), 0);
}

}  // namespace
}  // namespace sorv
