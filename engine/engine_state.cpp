/*
 * Holds what the engine's working thread and the threads watching it share: messages, progress
 * marks, the first error and the run state. Messages and marks are only appended until
 * ResetRunState, and two separate cursors read them, one for plain messages and one for messages
 * merged with marks. One mutex guards these lists and the error, another settles whether a stop or
 * the identification of the chip came first.
 */
#include <fmt/xchar.h>

#include "engine/isp_engine.h"
#include "platform/clock.h"

namespace sorv {
namespace {

// Limits the text only when a time stamp is put before it; other text is stored whole.
constexpr size_t kMaxMessageText = 511;
constexpr uint32_t kMinEraseTimeMs = 500;
constexpr uint32_t kMaxEraseTimeMs = 30000;

}  // namespace

IspEngine::IspEngine() : clock(&RealClock()) {}

void IspEngine::AddMessage(std::wstring_view text) {
    std::wstring entry;
    const LocalTime t = clock->LocalNow();
    if (printTimeStamp) {
        entry = fmt::format(L"[{:02}:{:02}:{:02}.{:03}] {}", t.hour, t.minute, t.second,
                            t.millisecond, text.substr(0, kMaxMessageText));
    } else {
        entry = text;
    }
    std::lock_guard lock(mutex_);
    // Both lists grow under one lock, so the same index finds a message and its time.
    messages_.push_back(std::move(entry));
    messageTimes_.push_back(t);
}

void IspEngine::MarkProgress() {
    if (progressMarkMs == 0) return;
    const int64_t now = clock->CounterNow();
    // Converts milliseconds to counter ticks: 250 ms at 10000000 ticks a second is 2500000. Marks
    // closer together than this are dropped, except the one where all bytes are sent.
    const int64_t every = clock->CounterFrequency() * progressMarkMs / 1000;
    const bool last = bytesSent == bytesTotal;
    if (lastMarkCounter_ != 0 && now - lastMarkCounter_ < every && !last) return;
    lastMarkCounter_ = now;
    Note mark{true, L"", bytesSent, bytesTotal, clock->LocalNow()};
    std::lock_guard lock(mutex_);
    marks_.push_back(std::move(mark));
    // Remembers how many messages came before the mark, which fixes its place among them.
    markBefore_.push_back(messages_.size());
}

std::optional<IspEngine::Note> IspEngine::TakeNextNote() {
    std::lock_guard lock(mutex_);
    // A mark made after two messages holds 2, so it is handed out once messages 0 and 1 are taken
    // and before message 2.
    if (markReadIndex_ < marks_.size() && markBefore_[markReadIndex_] <= noteMessageIndex_)
        return marks_[markReadIndex_++];
    if (noteMessageIndex_ >= messages_.size()) return std::nullopt;
    const size_t i = noteMessageIndex_++;
    return Note{false, messages_[i], 0, 0, messageTimes_[i]};
}

std::optional<std::wstring> IspEngine::TakeNextMessage() {
    std::lock_guard lock(mutex_);
    if (messageReadIndex_ >= messages_.size()) return std::nullopt;
    return messages_[messageReadIndex_++];
}

std::vector<std::wstring> IspEngine::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

uint16_t IspEngine::MessageReadIndex() const {
    std::lock_guard lock(mutex_);
    return messageReadIndex_;
}

void IspEngine::RecordError(int32_t code, std::wstring_view text) {
    std::optional<DriverError> driver;
    // The driver's details are fetched before the lock is taken, so no backend call runs under the
    // mutex.
    if (code == GFX_DRIVER_ERROR && gfx != nullptr) {
        driver = DriverError{gfx->GetErrorCode(), gfx->GetErrorText()};
    }
    std::lock_guard lock(mutex_);
    // The first error stays until it is cleared; later ones are usually its consequences.
    if (lastErrorCode_ != 0) return;
    lastErrorCode_ = code;
    lastErrorText_ = text;
    driverError_ = std::move(driver);
}

std::optional<IspEngine::DriverError> IspEngine::LastDriverError() const {
    std::lock_guard lock(mutex_);
    return driverError_;
}

void IspEngine::ClearLastError() {
    std::lock_guard lock(mutex_);
    lastErrorCode_ = 0;
    lastErrorText_.clear();
    driverError_.reset();
}

// Pairs with MarkIdentified under the same mutex: whichever comes first makes the other return
// false and change nothing.
bool IspEngine::StopUnlessIdentified() {
    std::lock_guard lock(stateMutex_);
    if (runState == kRunChipIdentified) return false;
    stopRequested = true;
    return true;
}

bool IspEngine::MarkIdentified() {
    std::lock_guard lock(stateMutex_);
    if (stopRequested) return false;
    runState = kRunChipIdentified;
    return true;
}

void IspEngine::ForgetToleratedFailure(ToleratedStep step) {
    // An error from before the step is a real one and must survive.
    if (step.errorBefore) return;
    ClearLastError();
    if (gfx != nullptr) gfx->ClearError();
}

int32_t IspEngine::LastErrorCode() const {
    std::lock_guard lock(mutex_);
    return lastErrorCode_;
}

std::wstring IspEngine::GetLastErrorText() const {
    std::lock_guard lock(mutex_);
    return lastErrorText_;
}

void IspEngine::ResetRunState() {
    runState = kRunIdle;
    {
        std::lock_guard lock(mutex_);
        // The cursors go back with the lists; an old index would skip the next run's first
        // messages. A requested stop is not cleared here.
        messageReadIndex_ = 0;
        messages_.clear();
        messageTimes_.clear();
        noteMessageIndex_ = 0;
        marks_.clear();
        markBefore_.clear();
        markReadIndex_ = 0;
        lastMarkCounter_ = 0;
        lastErrorCode_ = 0;
        lastErrorText_.clear();
        driverError_.reset();
    }
    eraseTimeHint = 0;
    bytesSent = 0;
    bytesTotal = 0;
    if (gfx != nullptr) gfx->ClearError();
}

void IspEngine::SetFlashEraseTime(uint32_t ms) {
    // Zero stays zero; otherwise 200 becomes 500 and 70000 becomes 30000. The limits come before
    // the cast, so no value wraps in 16 bits.
    if (ms == 0) {
        flashEraseTime = 0;
    } else if (ms < kMinEraseTimeMs) {
        flashEraseTime = kMinEraseTimeMs;
    } else if (ms > kMaxEraseTimeMs) {
        flashEraseTime = kMaxEraseTimeMs;
    } else {
        flashEraseTime = static_cast<uint16_t>(ms);
    }
}

}  // namespace sorv
