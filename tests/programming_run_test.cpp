/*
 * Drives whole programming runs against a simulated chip and checks what the user, the caller and
 * the chip get to see: messages, run state, last error and AUX traffic. The first tests cover
 * clean runs in iROM and App mode, the erase wait, the flash size texts and missing images. After
 * them comes a table of faults, and one parameterized test runs a row on its own RunBench and
 * compares the outcome. In that test a failed run must end with the failure marker written to
 * 0x50E, and a successful one must not write it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/case_name.h"
#include "tests/support/run_bench.h"

namespace sorv {
namespace {

using sim::AuxFault;
using sim::AuxOp;
using sim::ChipConfig;
using sim::Faults;
using sim::Mode;
using test::RunBench;

// An iROM run reports the flash ID and the size as two messages, while an App run joins them in
// one, so the split is part of what is compared.
std::vector<std::wstring> IromRunMessages() {
    return {L"Sorv in iROM mode!\r\n",
            L"Start Sorv ISP...\r\n",
            L"Sending ISP driver payload... started\r\n",
            L"Sending ISP driver payload... done!\r\n",
            L"Flash ID: 0x00EF  ",
            L"(1024 KB)\r\n",
            L"Enabling F/W update mode... started\r\n",
            L"Erasing flash... started\r\n",
            L"Erasing flash... done!\r\n",
            L"Sending F/W payload... started\r\n",
            L"Sending F/W payload... done!\r\n",
            L"Validating F/W payload... started\r\n",
            L"Validating F/W payload... done!\r\n"};
}

// The sink mode requests the chip received, in order.
std::vector<uint8_t> SinkRequests(const RunBench& b) {
    std::vector<uint8_t> out;
    for (const auto& w : b.Writes()) {
        // Requests without an Ack are left out, so a failed or deferred attempt does not count as
        // one the chip took.
        if (w.address == 0x50D && w.reply == sim::AuxReply::Ack) out.push_back(w.bytes[0]);
    }
    return out;
}

TEST(ProgrammingRunTest, IromChipIsProgrammedEndToEnd) {
    RunBench b;
    ASSERT_TRUE(b.engine.RunIsp());
    EXPECT_EQ(b.engine.runState, kRunDone);
    EXPECT_EQ(b.engine.Messages(), IromRunMessages());
    EXPECT_EQ(b.engine.LastErrorCode(), 0);

    const auto writes = b.Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].address, 0x300u);  // the OUI comes before any mode change
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>(std::begin(kMakerOui), std::end(kMakerOui)));
    EXPECT_EQ(b.chip.Oui(), writes[0].bytes);
    // 0x01 asks for code loading, 0xFE for the update mode with its erase, and 0x00 ends the
    // update. An App chip gets 0xA0 and 0xA3 in place of 0x01.
    EXPECT_EQ(SinkRequests(b), (std::vector<uint8_t>{0x01, 0xFE, 0x00}));
    EXPECT_FALSE(b.chip.FailureMarked());

    const auto& fw = test::SampleFw();
    // The expected data is the first DriverPayload() bytes of the sample, so sending the image
    // beyond that length fails here.
    EXPECT_EQ(b.chip.DriverReceived(),
              std::vector<uint8_t>(test::SampleDriver().begin(),
                                   test::SampleDriver().begin() + test::DriverPayload()));
    EXPECT_EQ(b.chip.FirmwareReceived(),
              std::vector<uint8_t>(fw.begin(), fw.begin() + test::FwPayload()));
    EXPECT_TRUE(b.chip.UpdateEnded());
    EXPECT_EQ(b.chip.RunningFwVersion(), 0x02010700u);

    EXPECT_EQ(b.engine.bytesTotal, test::DriverPayload() + test::FwPayload());
    EXPECT_EQ(b.engine.bytesSent, b.engine.bytesTotal.load());
    // The run gives up both images when it ends, so they must be loaded again before another run
    // on the same engine.
    EXPECT_TRUE(b.engine.ispDriverImage.empty());
    EXPECT_TRUE(b.engine.fwImage.empty());
}

TEST(ProgrammingRunTest, AppChipSkipsTheDriverAndReportsItsFlash) {
    RunBench b({.mode = Mode::App, .flashId = 0xC840, .flashSizeKb = 1023});
    ASSERT_TRUE(b.engine.RunIsp());
    EXPECT_EQ(
        b.engine.Messages(),
        (std::vector<std::wstring>{
            L"Start Sorv ISP...\r\n", L"Enabling F/W update mode... started\r\n",
            L"Flash ID: 0xC840  (1023 KB, Dual Bank not supported!)\r\n",
            L"Erasing flash... started\r\n", L"Erasing flash... done!\r\n",
            L"Sending F/W payload... started\r\n", L"Sending F/W payload... done!\r\n",
            L"Validating F/W payload... started\r\n", L"Validating F/W payload... done!\r\n"}));
    // The bench loads the driver here too, but it is not sent, and counting it would keep the
    // progress short of its total.
    EXPECT_EQ(b.engine.bytesTotal, test::FwPayload());
    EXPECT_EQ(SinkRequests(b), (std::vector<uint8_t>{0xA0, 0xA3, 0xFE, 0x00}));
    EXPECT_TRUE(b.chip.DriverReceived().empty());
}

TEST(ProgrammingRunTest, MessagesCarryTheirTimeStamps) {
    RunBench b({.mode = Mode::App});
    b.engine.printTimeStamp = true;
    ASSERT_TRUE(b.engine.RunIsp());
    const auto m = b.engine.Messages();
    EXPECT_EQ(m.front(), L"[09:30:00.004] Start Sorv ISP...\r\n");  // after the CMDB wait
    EXPECT_EQ(m.back().substr(0, 1), L"[");
    // The stamp "[09:30:00.004]" is 14 characters long. Only the first message is compared with
    // its time, as the last one's depends on how long the simulated run takes.
    EXPECT_EQ(m.back().substr(14), L" Validating F/W payload... done!\r\n");
}

TEST(ProgrammingRunTest, EraseWaitTable) {
    // The wait is the larger of the chip's hint and the setting; 2000 ms applies only when both
    // are 0. It is no lower bound: a hint of 30 with no setting stays 30.
    const struct {
        uint16_t hint, setting, wait;
    } cases[] = {{0, 0, 2000}, {3000, 1000, 3000}, {1000, 3000, 3000}, {0, 500, 500}, {30, 0, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(EraseWaitMs(c.hint, c.setting), c.wait) << c.hint << " " << c.setting;
    }
    // In a run: a hint of 30 ms with no setting is a busy wait of 30 ms.
    RunBench b({.eraseHintMs = 30, .eraseMs = 30});
    ASSERT_TRUE(b.engine.RunIsp());
    const auto spins = b.PausesOf(PauseKind::Spin);
    EXPECT_NE(std::find(spins.begin(), spins.end(), 30.0), spins.end());
    const auto sleeps = b.PausesOf(PauseKind::Sleep);
    EXPECT_EQ(std::find(sleeps.begin(), sleeps.end(), 2000.0), sleeps.end());
}

TEST(ProgrammingRunTest, AppChipWithoutFlashInformationFallsBackToTheSetting) {
    // The stuck entry keeps 0x50E from showing 0xA1, so the flash information, and with it the
    // 9000 ms hint, does not reach the engine. If the hint were used, the larger value would win
    // and the 700 ms sleep checked below would be missing.
    RunBench b({.mode = Mode::App, .eraseHintMs = 9000}, {.stuck = {{0x50E, 0xA1}}});
    b.engine.flashEraseTime = 700;
    ASSERT_TRUE(b.engine.RunIsp());
    const auto m = b.engine.Messages();
    EXPECT_TRUE(std::none_of(m.begin(), m.end(),
                             [](const std::wstring& s) { return s.starts_with(L"Flash ID"); }));
    const auto sleeps = b.PausesOf(PauseKind::Sleep);
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 700.0), sleeps.end());
}

TEST(ProgrammingRunTest, FlashSizeTexts) {
    EXPECT_EQ(FlashSizeText(0), L"(SPI flash not supported)\r\n");
    // 1023 and 1024 lie on either side of the size at which the dual bank note goes away.
    EXPECT_EQ(FlashSizeText(1023), L"(1023 KB, Dual Bank not supported!)\r\n");
    EXPECT_EQ(FlashSizeText(1024), L"(1024 KB)\r\n");
}

TEST(ProgrammingRunTest, MissingImagesEndTheRun) {
    {
        // The default chip is in iROM mode and so needs the driver. Its absence is noticed after
        // identification, which is why the mode message comes first.
        RunBench b({}, {}, /*withDriver=*/false);
        EXPECT_FALSE(b.engine.RunIsp());
        const auto m = b.engine.Messages();
        EXPECT_EQ(m, (std::vector<std::wstring>{L"Sorv in iROM mode!\r\n",
                                                L"No available ISP driver!\r\n"}));
        EXPECT_EQ(b.engine.runState, kRunFailed);
        EXPECT_TRUE(b.chip.FailureMarked());
        EXPECT_TRUE(b.engine.fwImage.empty());  // released all the same
    }
    {
        RunBench b;
        // With both images gone, the F/W image is the one reported. That check comes before the
        // chip is identified, as the zero reads of 0x503 show, yet the marker is still sent.
        b.engine.ReleaseImages();
        EXPECT_FALSE(b.engine.RunIsp());
        EXPECT_EQ(b.engine.Messages(),
                  std::vector<std::wstring>{L"No available F/W binary payload!\r\n"});
        EXPECT_TRUE(b.chip.FailureMarked());
        EXPECT_EQ(b.ReadsOf(0x503), 0);
    }
}

// --- every step crossed with the faults the chip can show ---

constexpr uint32_t kSink = 0x50D;
constexpr uint32_t kCmd = 0x50E;
constexpr wchar_t kSinkRead[] = L"Failed to read DPCD sink mode reg!";
constexpr wchar_t kSinkWrite[] = L"Failed to write DPCD sink mode reg!";
constexpr wchar_t kCmdRead[] = L"Failed to read DPCD cmd status reg!";

// Write offsets in the error texts run on from the driver into the firmware: the fourth 16-byte
// firmware write is reported as 6008 + 48 = 6056.
const uint64_t kDriver = 2 + 6 + 6000;
// 606022 bytes, the end of the whole payload. A fault armed at this count leaves the upload alone
// and strikes during validation or at the end-of-update request.
const uint64_t kAll = kDriver + 2 + 12 + 600000;

// nth counts matching transactions from 1, so the default 0 picks out no single one. The helpers
// below take a fault by value and return the changed copy, which lets them nest.
AuxFault Fail(AuxOp op, uint32_t address, uint32_t nth = 0) {
    return {op, address, nth, 0};
}
// Counting starts only after the chip has had the request. With 0xFE, the fifth write to 0x80100
// falls in the fifth firmware window, at 6008 + 4 * 32768 + 256 = 137336; the driver's own write
// to that address is not counted.
AuxFault AfterRequest(AuxFault f, uint8_t request) {
    f.afterSinkRequest = request;
    return f;
}
// Arms the fault at a payload count that includes the driver. kDriver + 3 * 32768 is the end of
// the third firmware window, which the messages call chunk# 2 because they count from 0.
AuxFault AfterBytes(AuxFault f, uint64_t bytes) {
    f.afterPayloadBytes = bytes;
    return f;
}
// Gives the transaction this many defers instead of an outright failure, which tests the retries:
// the OUI write survives three defers but not eight, and sink mode reads get through five and
// seven.
AuxFault Deferred(AuxFault f, int defers) {
    f.defers = defers;
    return f;
}

struct FaultCase {
    // Must be unique and made of letters and digits, as GoogleTest rejects other parameter names.
    const char* name;
    Mode mode;
    Faults faults;
    // Independent of errorCode: a failed OUI write ends the run with code 0, while a failed
    // end-of-update write leaves an error code on a run that succeeded.
    bool ok;
    // The message of the step that decided the outcome; the test first removes the erased-flash
    // notice that can follow it.
    const wchar_t* lastMessage;
    int32_t errorCode;
    const wchar_t* errorText;
    // Whether the run got as far as "Start Sorv ISP...". False for the rows that fail while the
    // chip information is read.
    bool identified = true;
};

// Rows follow the order of a run. A stuck entry names a value the register never gets to show:
// with 0xF8 held back from 0x50D, validation times out. WindowReceivedNever holds back both 0x07
// and 0x03, since with only 0x03 missing a window still counts as received and its processing
// times out instead. WindowProcessedLastRead uses this to keep the polling going until the 61st
// read fails. The two marker rows show that a failed marker write is recorded only when no earlier
// error was.
const FaultCase kFaults[] = {
    // identification
    {"InfoBlockRead",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Read, 0x503)}},
     false,
     L"Failed to read on-board chip info!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to read F/W info DPCD!",
     false},
    {"WrongBranchId",
     Mode::Irom,
     {.branchId = std::string("DP-HUB")},
     false,
     L"Failed to read on-board chip info!\r\n",
     GFX_BAD_REPLY,
     L"DPCD branch ID string \"DP-HUB\" not matched!",
     false},
    {"AppWithoutCmdbAnswer",
     Mode::App,
     {.aux = {Fail(AuxOp::Read, kSink, 1)}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    // OUI
    {"OuiWrite",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, 0x300)}},
     false,
     L"Sending TQA OUI failed!\r\n",
     0,
     L""},
    {"OuiDeferredThrice",
     Mode::Irom,
     {.aux = {Deferred(Fail(AuxOp::Write, 0x300, 1), 3)}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    {"OuiDeferredTooOften",
     Mode::Irom,
     {.aux = {Deferred(Fail(AuxOp::Write, 0x300, 1), 8)}},
     false,
     L"Sending TQA OUI failed!\r\n",
     0,
     L""},
    // code loading
    {"CodeLoadingWrite",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, kSink, 1)}},
     false,
     L"Enabling code-loading mode... failed!\r\n",
     GFX_DRIVER_ERROR,
     kSinkWrite},
    {"CodeLoadingReads",
     Mode::Irom,
     {.aux = {AfterRequest(Fail(AuxOp::Read, kSink), 0x01)}},
     false,
     L"Enabling code-loading mode... failed!\r\n",
     GFX_DRIVER_ERROR,
     kSinkRead},
    {"CodeLoadingNever",
     Mode::Irom,
     {.stuck = {{kSink, 0x03}}},
     false,
     L"Enabling code-loading mode... failed!\r\n",
     0,
     L""},
    {"CodeLoadingDeferred",
     Mode::Irom,
     {.aux = {Deferred(Fail(AuxOp::Read, kSink, 1), 5)}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    // driver upload
    {"DriverWriteInTheMiddle",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, 0x80100, 1)}},
     false,
     L"Sending ISP driver payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to send payload on AUX write 256"},
    {"DriverFourthWrite",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, 0x80030, 1)}},
     false,
     L"Sending ISP driver payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to send payload on AUX write 48"},
    {"DriverDisconnect",
     Mode::Irom,
     {.disconnectAfterPayloadBytes = 1000},
     false,
     L"Sending ISP driver payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to send payload on AUX write 992"},
    // driver start
    {"DriverReadyRead",
     Mode::Irom,
     {.aux = {AfterRequest(Fail(AuxOp::Read, kSink, 3), 0x01)}},
     false,
     L"ISP driver booting up... failed!\r\n",
     GFX_DRIVER_ERROR,
     kSinkRead},
    {"DriverNeverReady",
     Mode::Irom,
     {.stuck = {{kSink, 0x07}}},
     false,
     L"ISP driver booting up... failed!\r\n",
     GFX_BAD_REPLY,
     L"Waiting for ISP driver ready timed out!"},
    // F/W update mode
    {"UpdateModeWrite",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, kSink, 2)}},
     false,
     L"Enabling F/W update mode... failed!\r\n",
     GFX_DRIVER_ERROR,
     kSinkWrite},
    {"AppFlashInfoRead",
     Mode::App,
     {.aux = {AfterRequest(Fail(AuxOp::Read, kCmd, 1), 0xFE)}},
     false,
     L"Receiving flash ID... failed!\r\n",
     GFX_DRIVER_ERROR,
     kCmdRead},
    {"AppFlashInfoNever",
     Mode::App,
     {.stuck = {{kCmd, 0xA1}}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    {"AppFlashInfoDeferred",
     Mode::App,
     {.aux = {Deferred(AfterRequest(Fail(AuxOp::Read, kCmd, 1), 0xFE), 2)}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    // erase
    {"EraseRead",
     Mode::Irom,
     {.aux = {AfterRequest(Fail(AuxOp::Read, kSink, 1), 0xFE)}},
     false,
     L"Erasing flash... failed!\r\n",
     GFX_DRIVER_ERROR,
     kSinkRead},
    {"EraseNever",
     Mode::Irom,
     {.stuck = {{kSink, 0xFC}}},
     false,
     L"Erasing flash... timed out!\r\n",
     GFX_BAD_REPLY,
     L"Waiting for F/W update mode timed out!"},
    {"EraseDeferred",
     Mode::Irom,
     {.aux = {Deferred(AfterRequest(Fail(AuxOp::Read, kSink, 1), 0xFE), 7)}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    // F/W windows
    {"FirstWindowReceivedRead",
     Mode::Irom,
     {.aux = {AfterBytes(Fail(AuxOp::Read, kCmd, 1), kDriver + 32768)}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to read DPCD cmd status for chunk# 0 received!"},
    {"ThirdWindowReceivedRead",
     Mode::Irom,
     {.aux = {AfterBytes(Fail(AuxOp::Read, kCmd, 1), kDriver + 3 * 32768)}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to read DPCD cmd status for chunk# 2 received!"},
    {"WindowReceivedNever",
     Mode::Irom,
     {.stuck = {{kCmd, 0x07}, {kCmd, 0x03}}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_BAD_REPLY,
     L"Checking chunk# 0 received timed out!"},
    {"WindowProcessedLastRead",
     Mode::Irom,
     {.aux = {AfterBytes(Fail(AuxOp::Read, kCmd, 61), kDriver + 32768)}, .stuck = {{kCmd, 0x03}}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to read DPCD cmd status for chunk# 0 processed!"},
    {"WindowProcessedNever",
     Mode::Irom,
     {.stuck = {{kCmd, 0x03}}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_BAD_REPLY,
     L"Checking chunk# 0 processed timed out!"},
    {"WindowPollsDeferred",
     Mode::Irom,
     {.aux = {Deferred(AfterBytes(Fail(AuxOp::Read, kCmd, 0), kDriver + 32768), 2)}},
     true,
     L"Validating F/W payload... done!\r\n",
     0,
     L""},
    {"FwWriteInTheMiddle",
     Mode::Irom,
     {.aux = {AfterRequest(Fail(AuxOp::Write, 0x80100, 5), 0xFE)}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to send payload on AUX write 137336"},
    {"FwFourthWrite",
     Mode::Irom,
     {.aux = {AfterRequest(Fail(AuxOp::Write, 0x80030, 1), 0xFE)}},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to send payload on AUX write 6056"},
    {"FwDisconnect",
     Mode::Irom,
     {.disconnectAfterPayloadBytes = kDriver + 100000},
     false,
     L"Sending F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to send payload on AUX write 106008"},
    // validation and the end
    {"ValidationRead",
     Mode::Irom,
     {.aux = {AfterBytes(Fail(AuxOp::Read, kSink, 1), kAll)}},
     false,
     L"Validating F/W payload... failed!\r\n",
     GFX_DRIVER_ERROR,
     kSinkRead},
    {"ValidationNever",
     Mode::Irom,
     {.stuck = {{kSink, 0xF8}}},
     false,
     L"Validating F/W payload... timed out!\r\n",
     GFX_BAD_REPLY,
     L"Waiting for F/W validation timed out!"},
    {"EndOfUpdateWrite",
     Mode::Irom,
     {.aux = {AfterBytes(Fail(AuxOp::Write, kSink, 1), kAll)}},
     true,
     L"Validating F/W payload... done!\r\n",
     GFX_DRIVER_ERROR,
     kSinkWrite},
    // the failure marker itself
    {"MarkerFailsWithNothingRecorded",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, 0x300), Fail(AuxOp::Write, kCmd)}},
     false,
     L"Sending TQA OUI failed!\r\n",
     GFX_DRIVER_ERROR,
     L"Failed to write DPCD cmd status reg!"},
    {"MarkerFailsAfterTheCause",
     Mode::Irom,
     {.aux = {Fail(AuxOp::Write, kCmd)}, .stuck = {{kSink, 0xFC}}},
     false,
     L"Erasing flash... timed out!\r\n",
     GFX_BAD_REPLY,
     L"Waiting for F/W update mode timed out!"},
};

// Holds no state: the bench is built inside the test body, so no row sees a chip that another row
// has used.
class FaultMatrixTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrixTest, OutcomeMessagesAndTraffic) {
    const FaultCase& c = GetParam();
    ChipConfig config;
    config.mode = c.mode;
    RunBench b(config, c.faults);
    const bool ok = b.engine.RunIsp();

    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(b.engine.runState, c.ok ? kRunDone : kRunFailed);
    auto m = b.engine.Messages();
    ASSERT_FALSE(m.empty());
    // A chip in App mode asked to erase hears, after any failure, that the
    // next update may need the driver; the step that failed comes before.
    const auto isRequest = [](const sim::Transaction& t, uint8_t value) {
        return t.kind == sim::TxKind::NativeWrite && t.address == 0x50D &&
               t.reply == sim::AuxReply::Ack && t.bytes == std::vector<uint8_t>{value};
    };
    const auto sent = b.chip.Traffic();
    // True only for a failure after the chip accepted 0xFE. AppFlashInfoRead is such a row: the
    // step that fails is the flash ID, but the erase has already been requested.
    const bool appErased = c.mode == Mode::App && !ok &&
                           std::any_of(sent.begin(), sent.end(), [&](const sim::Transaction& t) {
                               return isRequest(t, 0xFE);
                           });
    // Comparing two booleans also demands that the notice is absent from iROM rows and from
    // successful ones.
    EXPECT_EQ(m.back().starts_with(L"Sorv's flash was erased"), appErased);
    if (appErased) m.pop_back();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), c.lastMessage);
    EXPECT_EQ(b.engine.LastErrorCode(), c.errorCode);
    EXPECT_EQ(b.engine.GetLastErrorText(), c.errorText);
    EXPECT_EQ(std::find(m.begin(), m.end(), L"Start Sorv ISP...\r\n") != m.end(), c.identified);
    EXPECT_TRUE(b.engine.fwImage.empty() && b.engine.ispDriverImage.empty());

    const auto traffic = b.chip.Traffic();
    // Unlike isRequest, this ignores the reply, because rows whose marker write fails must still
    // show the attempt.
    const auto isMarker = [](const sim::Transaction& t) {
        return t.kind == sim::TxKind::NativeWrite && t.address == 0x50E &&
               t.bytes == std::vector<uint8_t>{0x55};
    };
    const auto marker = std::find_if(traffic.begin(), traffic.end(), isMarker);
    if (c.ok) {
        EXPECT_EQ(marker, traffic.end());
        // Success only for a chip that validated the payload.
        EXPECT_TRUE(std::any_of(traffic.begin(), traffic.end(), [](const sim::Transaction& t) {
            return t.kind == sim::TxKind::NativeRead && t.address == 0x50D && t.bytes.size() == 1 &&
                   t.bytes[0] == 0xF8;
        }));
        return;
    }
    // The marker is the run's last transaction, and what came just before
    // it was the failure: a read, or a write the chip did not take.
    ASSERT_NE(marker, traffic.end());
    // find_if stops at the first marker, so finding it last also rules out a second one.
    EXPECT_EQ(marker + 1, traffic.end());
    if (marker != traffic.begin()) {
        const auto& before = *(marker - 1);
        // An acknowledged write just before the marker would mean that the run carried on after
        // its failure. In OuiWrite the transaction before it is the refused write itself; in the
        // timeout rows it is the last poll.
        EXPECT_TRUE(before.kind != sim::TxKind::NativeWrite || before.reply != sim::AuxReply::Ack)
            << "write at 0x" << std::hex << before.address << " after the failure";
    }
    EXPECT_FALSE(b.chip.UpdateEnded());
}

INSTANTIATE_TEST_SUITE_P(Table, FaultMatrixTest, testing::ValuesIn(kFaults),
                         test::CaseName<FaultCase>);

}  // namespace
}  // namespace sorv
