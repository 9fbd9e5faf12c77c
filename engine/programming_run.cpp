#include <fmt/xchar.h>

#include <algorithm>

#include "engine/dpcd.h"
#include "engine/isp_engine.h"
#include "engine/maker_oui.h"
#include "platform/clock.h"

namespace sorv {
namespace {

// Polls of the programming run.
constexpr IspEngine::PollRule kFlashInfoPoll{dpcd::kCmdStatus, 200, 2, false, true, true};
constexpr IspEngine::PollRule kErasePoll{dpcd::kSinkMode, 200, 100, false, true, true};
constexpr IspEngine::PollRule kValidationPoll{dpcd::kSinkMode, 200, 10, false, true, true};
constexpr uint16_t kFlashInfoDelayMs = 18;
constexpr uint16_t kBeforeValidationMs = 100;
constexpr uint16_t kDefaultEraseWaitMs = 2000;
// A failed run's closing advice.
constexpr wchar_t kAdvicePowerCycle[] =
    L"Power-cycle the converter, then run the update again in iROM mode!";
constexpr wchar_t kAdviceSignalUnsent[] =
    L"The failure signal could not be written: Sorv may still be in update mode. Power-cycle "
    L"the converter, then run the update again!";
constexpr wchar_t kAdviceFlashErased[] =
    L"Sorv's flash was erased: the next update may find it in iROM mode and need the ISP driver!";

}  // namespace

uint16_t EraseWaitMs(uint16_t eraseTimeHint, uint16_t flashEraseTime) {
    if (eraseTimeHint > flashEraseTime) return eraseTimeHint;
    if (flashEraseTime != 0) return flashEraseTime;
    return kDefaultEraseWaitMs;
}

bool IspEngine::EnableFwUpdateMode(bool driverLoaded) {
    AddMessage(L"Enabling F/W update mode... started\r\n");
    if (WriteSinkMode(dpcd::kSinkFwUpdate) != GFX_OK) {
        AddMessage(L"Enabling F/W update mode... failed!\r\n");
        return false;
    }
    appFlashErased_ = !driverLoaded;
    if (!driverLoaded) {
        // The application firmware reports its flash on entering update mode;
        // without it the run goes on with what it has.
        Pause(kFlashInfoDelayMs);
        const PollResult info = Poll(kFlashInfoPoll, {dpcd::kCmdFlashInfoReady});
        if (info.end == PollEnd::FailedRead) {
            AddMessage(L"Receiving flash ID... failed!\r\n");
            return false;
        }
        if (info.end == PollEnd::Matched) {
            ReadFlashInfo();
            AddMessage(fmt::format(L"Flash ID: 0x{:04X}  ", flashId) + FlashSizeText(flashSizeKb));
        }
    }

    AddMessage(L"Erasing flash... started\r\n");
    Pause(EraseWaitMs(eraseTimeHint, flashEraseTime));
    return EndOfWait(Poll(kErasePoll, {dpcd::kSinkErased}), L"Erasing flash",
                     L"Waiting for F/W update mode timed out!");
}

bool IspEngine::EndOfWait(const PollResult& result, std::wstring_view step,
                          std::wstring_view timeoutError) {
    if (result.end == PollEnd::FailedRead) {
        AddMessage(fmt::format(L"{}... failed!\r\n", step));
        return false;
    }
    if (result.end == PollEnd::TimedOut) {
        AddMessage(fmt::format(L"{}... timed out!\r\n", step));
        RecordError(GFX_BAD_REPLY, timeoutError);
        return false;
    }
    AddMessage(fmt::format(L"{}... done!\r\n", step));
    return true;
}

bool IspEngine::ValidateFwPayload() {
    AddMessage(L"Validating F/W payload... started\r\n");
    Pause(kBeforeValidationMs);
    if (!EndOfWait(Poll(kValidationPoll, {dpcd::kSinkValidated}), L"Validating F/W payload",
                   L"Waiting for F/W validation timed out!")) {
        return false;
    }
    // The firmware is validated: a failure to end update mode is recorded
    // but does not fail the run, and a stop asked now no longer holds it up.
    WriteSinkMode(dpcd::kSinkEndUpdate, false);
    return true;
}

// The driver's boot restarted the chip, and a graphics driver that saw it
// anew may have written its own Source OUI over ours (Linux's i915 does on
// each detect). A failed read is no failure: the run goes on as it would.
bool IspEngine::KeepSourceOui() {
    uint8_t oui[sizeof kMakerOui] = {};
    const ToleratedStep readBack = BeginToleratedStep();
    if (Read(dpcd::kSourceOui, oui, sizeof oui) != GFX_OK) {
        AddMessage(L"Reading the Source OUI back failed; going on.\r\n");
        ForgetToleratedFailure(readBack);
        return true;
    }
    if (std::equal(std::begin(oui), std::end(oui), std::begin(kMakerOui))) return true;
    AddMessage(
        fmt::format(L"Source OUI reads {:02X}-{:02X}-{:02X} after the chip restarted (the "
                    L"graphics driver wrote its own): sending TQA OUI again\r\n",
                    oui[0], oui[1], oui[2]));
    const ToleratedStep resend = BeginToleratedStep();
    if (Write(dpcd::kSourceOui, kMakerOui, sizeof kMakerOui) != GFX_OK) {
        AddMessage(L"Sending TQA OUI again failed; going on.\r\n");
        ForgetToleratedFailure(resend);
    }
    return !Stopped();
}

// The run's sequence; the steps of this tool's own are named where they
// come, each taken only as ownSteps says.
bool IspEngine::RunSteps() {
    if (fwImage.empty()) {
        AddMessage(L"No available F/W binary payload!\r\n");
        return false;
    }
    ChipInfo info;
    const ToleratedStep identification = BeginToleratedStep();
    if (!ReadChipInfo(info)) {
        AddMessage(L"Failed to read on-board chip info!\r\n");
        return false;
    }
    // What identification recorded (a missing CMDB) is no cause of a failure.
    ForgetToleratedFailure(identification);
    // Identified: from here the user interface holds the run open, the
    // look ahead at an earlier run's update included.
    if (!MarkIdentified()) return !Stopped();  // records the stop as the cause
    if (Stopped()) return false;
    // Own step: ending an earlier update.
    if (ownSteps.endEarlierUpdate && !EndUnfinishedUpdate(info)) return false;

    const bool useDriver = info.mode == MODE_IROM;
    if (useDriver) {
        AddMessage(L"Sorv in iROM mode!\r\n");
        if (ispDriverImage.empty()) {
            AddMessage(L"No available ISP driver!\r\n");
            return false;
        }
    }
    bytesTotal = fwPayloadLength + (useDriver ? ispDriverPayloadLength : 0u);
    AddMessage(L"Start Sorv ISP...\r\n");
    if (gfx == nullptr || Write(dpcd::kSourceOui, kMakerOui, sizeof kMakerOui) != GFX_OK) {
        AddMessage(L"Sending TQA OUI failed!\r\n");
        return false;
    }
    if (useDriver && !LoadIspDriver()) return false;
    // Own step: keeping the Source OUI.
    if (useDriver && ownSteps.keepSourceOui && !KeepSourceOui()) return false;
    if (!EnableFwUpdateMode(useDriver)) return false;

    AddMessage(L"Sending F/W payload... started\r\n");
    if (SendPayload(fwImage.data(), fwPayloadLength) != kPayloadOk) {
        AddMessage(L"Sending F/W payload... failed!\r\n");
        return false;
    }
    AddMessage(L"Sending F/W payload... done!\r\n");
    return ValidateFwPayload();
}

bool IspEngine::RunIsp() {
    ResetRunState();
    appFlashErased_ = false;
    unfinishedKept_ = false;
    const bool ok = RunSteps();
    std::vector<std::wstring> advice;
    if (!ok) {
        const bool signalled = SignalIspFailure() == GFX_OK;
        // Own step: the advice lines.
        if (ownSteps.advice) advice = FailureAdvice();
        for (const std::wstring& line : advice)
            AddMessage(line + L"\r\n");
        // Not one of the run's messages, which end as they always do: the
        // front ends say it.
        if (!signalled) advice.push_back(kAdviceSignalUnsent);
    }
    {
        std::lock_guard lock(mutex_);
        advice_ = std::move(advice);
    }
    ReleaseImages();
    // Published last: once the user interface sees the run ended, the error
    // it reads is final.
    runState = ok ? kRunDone : kRunFailed;
    return ok;
}

std::vector<std::wstring> IspEngine::FailureAdvice() const {
    std::vector<std::wstring> advice;
    if (unfinishedKept_) advice.push_back(kAdvicePowerCycle);
    // A user with only the F/W file must learn it now, not at the next run.
    if (appFlashErased_) advice.push_back(kAdviceFlashErased);
    return advice;
}

std::vector<std::wstring> IspEngine::Advice() const {
    std::lock_guard lock(mutex_);
    return advice_;
}

}  // namespace sorv
