#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/run_verify.h"
#include "cli/output/console.h"
#include "engine/isp_engine.h"
#include "platform/clock.h"

namespace sorv::cli {

class Context;

// The steps of an update that one chip's run and a station's runs share.

struct LoadedImage {
    bool ok = false;
    std::wstring path;
    std::wstring problem;  // the reader's message or the check's error line
    uint32_t payloadLength = 0;
    uint32_t version = 0;
    ImageBytes bytes;  // the file as read, shared by every engine it goes to
};
LoadedImage LoadFw(IspEngine& engine, const std::wstring& path);
LoadedImage LoadDriver(IspEngine& engine, const std::wstring& path);
nlohmann::json ImageJson(const LoadedImage& img, bool withVersion);

// After a validated update the chip restarts on its new firmware: read it
// back and hold it to the image's version. A chip that cannot be read leaves
// the verdict to its own validation.
struct Verification {
    bool matches = true;  // mismatched only when the chip was read and differs
    nlohmann::json json;
    std::wstring line;  // "Verify: ..." for the output and the log
    std::string error;  // for a mismatch
    uint32_t got = 0;   // the version read, 0 for none or the boot ROM
};
// The pipeline's Verify (app/run_verify.h) as the command line reports it.
Verification VerificationOf(const RunVerification& r, uint32_t expected);

// One line for the station's history: when, where, what was on the chip,
// what was written, and how it ended (from the update's document).
// "2026-12-17T22:05:01.123": a local time in the history and the events.
std::string IsoTime(const LocalTime& time);
// The backend as the run's table and events name it: "nvidia-emulated" for
// a vendor's backend over its emulated driver, so that a dry run never
// reads as a hardware run.
std::string RunBackendName(GfxVendor selector, bool emulated);
nlohmann::json HistoryEntry(const LocalTime& started, const nlohmann::json& doc, GfxLib* gfx,
                            GfxVendor selector, bool emulated, uint32_t port);
// Appends it; a record that cannot be written is said, -q or not.
void AppendHistory(Console& console, const std::wstring& path, const nlohmann::json& entry);

double SecondsOn(Clock& clock);

// What a failed run tells the user the next run needs, as a single run and
// each chip of a station say it in their logs and ends.
std::vector<std::string> FailureAdvice(const IspEngine& engine);
// Said after a failure's one line on stderr: an "Error (N)" line's N is the
// run's own code, not the exit status (empty for other lines).
std::string ErrorCodeNote(const std::wstring& errorLine, int32_t code);
// The warning on stderr of a run stopped after the chip was touched.
std::string StoppedRunAdvice();

// What the chip shows before a run: how it identified, and the sink mode
// register, which tells an update an earlier run left unfinished.
struct ChipBefore {
    ChipInfo info;
    uint8_t sinkMode = 0;
    // Why the run will need the ISP driver (empty: it will not): a chip in
    // iROM mode, or one whose unfinished update erased its flash, which
    // then starts again in iROM mode.
    std::string DriverNeed() const;
    // Its firmware is what the image holds and no update is left unfinished.
    bool Current(uint32_t imageVersion) const;
};
// Reads only: no request goes to the chip (a current chip is never written
// to). False with the engine's error when it cannot be read.
bool ReadChipBefore(IspEngine& engine, ChipBefore& before, bool withCmdb);

// Why the history may not take the update's record (empty: it may): it is
// never an image or the settings, nor a file that is not a history of ours.
std::string HistoryProblem(const Context& ctx, const std::wstring& historyPath,
                           const std::wstring& fwPath, const std::wstring& driverPath);
// Where a run records itself: "" when it keeps no record (noRecord), else
// --history's file or the user's own history; nullopt when a record is
// wanted but no user data folder is known (say kNoHistoryFolder).
std::optional<std::wstring> HistoryPathFor(const std::string& historyArg, bool noRecord);
inline constexpr char kNoHistoryFolder[] =
    "no history file: no user data folder is known (HOME is not set); give --history FILE, or "
    "--no-history to keep no record";

}  // namespace sorv::cli
