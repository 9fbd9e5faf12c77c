#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chip_info.h"
#include "gfx/gfx_lib.h"
#include "images/image_bytes.h"
#include "images/image_check.h"
#include "platform/clock.h"

namespace sorv {

class Clock;

// Run states; bit 0x80 set means the run has ended.
inline constexpr uint32_t kRunIdle = 0x00;
inline constexpr uint32_t kRunChipIdentified = 0x01;
inline constexpr uint32_t kRunFailed = 0x81;
inline constexpr uint32_t kRunDone = 0xFF;
inline constexpr uint32_t kRunEndedBit = 0x80;

// The engine's own error for a run that was asked to stop.
inline constexpr int32_t kErrorInterrupted = 8;
inline constexpr wchar_t kInterruptedText[] = L"ISP run interrupted!";

// SendPayload results (0 = success).
inline constexpr uint8_t kPayloadOk = 0x00;
inline constexpr uint8_t kPayloadHeaderRejected = 0xE1;
inline constexpr uint8_t kPayloadTransferFailed = 0xE2;
inline constexpr uint8_t kPayloadTimedOut = 0xE3;

// Erase wait in ms: the chip's hint when longer than the setting, else the
// setting, else 2 s.
uint16_t EraseWaitMs(uint16_t eraseTimeHint, uint16_t flashEraseTime);

// The state an update that an earlier run left unfinished keeps the chip
// in, by what its sink mode register shows; null when it shows none.
const wchar_t* UnfinishedUpdateText(uint8_t sinkMode);
// Whether that state's flash erase has begun: the chip then holds no whole
// image, and starts again in iROM mode.
bool UnfinishedUpdateErased(uint8_t sinkMode);

// "(SPI flash not supported)\r\n", "(%d KB, Dual Bank not supported!)\r\n" or
// "(%d KB)\r\n" by the flash size.
std::wstring FlashSizeText(uint16_t flashSizeKb);

// The chip update engine. Each program holds one static instance; tests and
// the command line may make their own. A run executes on a worker thread
// while the user interface reads runState, the counters and the messages.
class IspEngine {
  public:
    IspEngine();

    // --- state shared with the user interface ---
    std::atomic<uint32_t> runState{kRunIdle};
    std::atomic<uint32_t> bytesSent{0};
    std::atomic<uint32_t> bytesTotal{0};

    // Asks a run to end as a failed run does, at its next transaction, poll
    // or pause; settable from any thread and from a signal handler. It stays
    // set, so a run started afterwards stops at once.
    std::atomic<bool> stopRequested{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    // A user interface's close: asks the run to stop unless the chip has
    // been identified (runState 1), which then holds the window open; false
    // for that. Exclusive with the run's own step to runState 1, so a run
    // is never stopped just after the check let the window close.
    bool StopUnlessIdentified();

    // Appends a message, with a time stamp unless printTimeStamp is off.
    void AddMessage(std::wstring_view text);
    // The next message the user interface has not taken yet, if any.
    std::optional<std::wstring> TakeNextMessage();
    std::vector<std::wstring> Messages() const;
    uint16_t MessageReadIndex() const;
    // What a station's event stream takes, in the order it happened: each
    // message with the time it was added and, between them, how far the
    // payload went, marked every progressMarkMs of the run's clock while it
    // goes (0, the default, keeps no marks). Apart from TakeNextMessage.
    struct Note {
        bool progress = false;  // a mark, else a message
        std::wstring message;
        uint32_t sent = 0;
        uint32_t total = 0;
        LocalTime at{};
    };
    std::optional<Note> TakeNextNote();
    uint32_t progressMarkMs = 0;

    // Keeps code and text unless an error is held already. A driver error
    // also keeps the backend's code and text of that moment: a backend may
    // clear them with its next transfer (the failure marker, say).
    void RecordError(int32_t code, std::wstring_view text);
    struct DriverError {
        int32_t code;
        std::wstring text;
    };
    // The backend's error behind the recorded driver error, if any.
    std::optional<DriverError> LastDriverError() const;
    void ClearLastError();
    // Where a step the run may go on past begins: whether an error was held
    // by then.
    struct ToleratedStep {
        bool errorBefore;
    };
    ToleratedStep BeginToleratedStep() const { return {LastErrorCode() != 0}; }
    // After such a step failed and the run goes on: the engine's error and
    // the backend's go, so a later failure names its own cause (a backend
    // keeps its first error until cleared). An error held before the step
    // began stays: the first error wins.
    void ForgetToleratedFailure(ToleratedStep step);
    int32_t LastErrorCode() const;
    std::wstring GetLastErrorText() const;
    // What the user must do after the last run failed (a power cycle, the ISP
    // driver next time), each as the run's closing message says it, without
    // its line end; empty after a run that completed. Read once it ended.
    std::vector<std::wstring> Advice() const;

    void ResetRunState();

    // --- command channel ---
    // A clean-up write (the end of a request) goes out even after a stop.
    GfxStatus WriteSinkMode(uint8_t value, bool stoppable = true);
    GfxStatus SignalIspFailure();
    GfxStatus ReadSinkMode(uint8_t& value);
    bool WaitCmdbInfoReady();
    bool EnableCodeLoadingMode();
    bool WaitIspDriverReady();
    void ReadFlashInfo();
    uint8_t SendPayload(const uint8_t* data, uint32_t length);

    // --- chip information ---
    GfxStatus ReadFwInfoDpcd(uint8_t id[6], uint16_t& word, uint32_t& version);
    bool ReadCmdbInfo(uint16_t& cmdbVersion, uint32_t& cmdbRevision);
    // withCmdb false reads only, with no request to the chip (no write).
    bool ReadChipInfo(ChipInfo& info, bool withCmdb = true);

    // --- programming run ---
    // The whole update of the chip on the access object; releases both
    // images at its end, whatever the outcome.
    bool RunIsp();
    bool LoadIspDriver();
    // After a chip restart: our Source OUI still at 0x300, or sent again.
    bool KeepSourceOui();
    bool EnableFwUpdateMode(bool driverLoaded);
    bool ValidateFwPayload();
    // Ends an update an earlier run left unfinished (0x00 on a validated
    // one, else the failure marker) and identifies the chip again; false
    // only when the chip can no longer be identified or a stop was asked.
    bool EndUnfinishedUpdate(ChipInfo& info);

    // --- images ---
    // Check an image file's bytes and keep a copy of an accepted one; a
    // refused image leaves none of its kind loaded.
    bool LoadIspDriverImage(const uint8_t* bytes, uint32_t size);
    bool LoadFwImage(const uint8_t* bytes, uint32_t size, FwImageInfo& info);
    // As above, keeping the bytes themselves (a file reader's), uncopied.
    bool LoadIspDriverImage(ImageBytes image);
    bool LoadFwImage(ImageBytes image, FwImageInfo& info);
    void ReleaseImages();
    void ReleaseIspDriverImage();
    void ReleaseFwImage();

    // Stores the erase wait from the settings: 500 ms at the least, 30 s at
    // the most, 0 for none.
    void SetFlashEraseTime(uint32_t ms);

    // The steps of this tool's own that a run takes beyond its sequence;
    // each front end sets them from its pipeline (app/update_pipeline.h).
    struct OwnSteps {
        bool endEarlierUpdate = true;  // the look ahead at the sink mode register
        bool keepSourceOui = true;     // after the driver's boot
        bool advice = true;            // a failed run's closing advice
    };
    OwnSteps ownSteps;

    // --- configuration, set before any run ---
    GfxLib* gfx = nullptr;  // borrowed access object; null until a backend is chosen
    Clock* clock;           // borrowed; the real clock unless a test sets another
    bool printTimeStamp = true;
    uint16_t flashEraseTime = 0;
    uint16_t bootDelay = 150;

    // --- flash information of the current run ---
    uint16_t flashId = 0;
    uint16_t flashSizeKb = 0;
    uint16_t eraseTimeHint = 0;

    // --- loaded images ---
    ImageBytes ispDriverImage;
    uint16_t ispDriverPayloadLength = 0;
    ImageBytes fwImage;
    uint32_t fwPayloadLength = 0;

    // How one handshake polls its register: a fixed number of reads with a
    // fixed pause before or after each, never a wall-clock deadline.
    struct PollRule {
        uint32_t reg;
        int maxReads;
        uint16_t pauseMs;
        bool pauseBeforeRead;
        bool stopOnFailedRead;
        bool recordFailedRead;  // with the register's own text; window polls record theirs
    };

  private:
    // shared: the bytes' own buffer, kept as it is; null: copied.
    bool LoadDriver(std::span<const uint8_t> bytes, const ImageBytes* shared);
    bool LoadFw(std::span<const uint8_t> bytes, const ImageBytes* shared, FwImageInfo& info);
    enum class PollEnd { Matched, FailedRead, TimedOut };
    struct PollResult {
        PollEnd end;
        uint8_t value;
        GfxStatus status;
    };
    PollResult Poll(const PollRule& rule, std::initializer_list<uint8_t> awaited);
    // Transactions refuse, recording the interruption, once a stop is asked;
    // the failure marker and the end of a validated update still go out.
    GfxStatus Read(uint32_t address, uint8_t* buffer, int32_t length);
    GfxStatus Write(uint32_t address, const uint8_t* data, int32_t length, bool stoppable = true);
    bool Stopped();
    // The run's step to runState 1, unless a stop came first (then false).
    bool MarkIdentified();
    void Pause(uint16_t ms);
    uint8_t AwaitWindowAck(uint8_t chunk);
    uint8_t WindowPollResult(const PollResult& r, uint8_t chunk, const wchar_t* stage);
    // Messages "<step>... failed!", "... timed out!" (recording the error)
    // or "... done!" by how a wait ended; true when it was done.
    bool EndOfWait(const PollResult& result, std::wstring_view step,
                   std::wstring_view timeoutError);
    bool RunSteps();
    // What a failed run tells the user the next run needs.
    std::vector<std::wstring> FailureAdvice() const;
    // Reads the sink mode register for the look ahead; a failure is only
    // a message.
    bool LookAtSinkMode(uint8_t& sink);

    mutable std::mutex mutex_;
    std::mutex stateMutex_;  // the step to runState 1 against a close
    std::vector<std::wstring> messages_;
    uint16_t messageReadIndex_ = 0;
    // For TakeNextNote: each message's time, and the payload's marks, each
    // before the message of its index.
    void MarkProgress();
    std::vector<LocalTime> messageTimes_;
    size_t noteMessageIndex_ = 0;
    std::vector<Note> marks_;
    std::vector<size_t> markBefore_;
    size_t markReadIndex_ = 0;
    int64_t lastMarkCounter_ = 0;
    int32_t lastErrorCode_ = 0;
    std::wstring lastErrorText_;
    std::optional<DriverError> driverError_;
    // The run asked a chip in App mode to erase its flash.
    bool appFlashErased_ = false;
    // An earlier run's update could not be ended: a power cycle may be what
    // the chip needs if this run fails.
    bool unfinishedKept_ = false;
    std::vector<std::wstring> advice_;
};

}  // namespace sorv
