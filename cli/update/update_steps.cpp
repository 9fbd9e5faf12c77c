/*
 * Supplies the steps around an update: checking where its history goes, reading the chip's state,
 * loading loose images into the engine, and turning results into text and JSON. ReadChipBefore
 * fills a ChipBefore, which then tells whether a driver is needed and whether the chip is already
 * up to date. LoadFw and LoadDriver return an image that is ok, or one with its problem set.
 * HistoryEntry picks its fields from the run's JSON document, and AppendHistory adds them to the
 * file as one record.
 */
#include "cli/update/update_steps.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/port_locks.h"
#include "app/report_text.h"
#include "app/run_verify.h"
#include "cli/context/context.h"
#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "cli/output/output_files.h"
#include "images/file_reader.h"
#include "platform/program_name.h"

namespace sorv::cli {

// Returns a phrase to follow the history file's name, or empty when the file can be used. An empty
// path means no history is kept and passes at once.
std::string HistoryProblem(const Context& ctx, const std::wstring& historyPath,
                           const std::wstring& fwPath, const std::wstring& driverPath) {
    if (historyPath.empty()) return "";
    const std::wstring configPath = ctx.options.config.empty() ? L"" : ArgPath(ctx.options.config);
    for (const std::wstring* input : {&fwPath, &driverPath, &configPath}) {
        // SameFile is asked, not a comparison of the texts, as two different paths can lead to one
        // file.
        if (!input->empty() && SameFile(historyPath, *input)) {
            return "is an input file of this update, not a history";
        }
    }
    // Records inside a log or a trace would spoil both.
    for (const std::wstring& taken : {ctx.LogPath(), ctx.TracePath()}) {
        if (!taken.empty() && SameFile(historyPath, taken)) {
            return fmt::format("is also an output of this run ('{}'); choose another file",
                               Narrow(taken));
        }
    }
    std::string problem;
    // The answer is taken from the text left in problem.
    CheckHistoryTarget(historyPath, problem);
    return problem;
}

// Has two kinds of "no path" that a caller must keep apart: an empty path when no record is
// wanted, and nullopt when one is wanted but no default place was found.
std::optional<std::wstring> HistoryPathFor(const std::string& historyArg, bool noRecord) {
    if (noRecord) return L"";
    const std::wstring path = historyArg.empty() ? DefaultHistoryPath() : ArgPath(historyArg);
    if (path.empty()) return std::nullopt;
    return path;
}

bool ReadChipBefore(IspEngine& engine, ChipBefore& before, bool withCmdb) {
    // The sink mode is read only if the chip info was, so after a false return before may be
    // filled in part.
    return engine.ReadChipInfo(before.info, withCmdb) &&
           engine.ReadSinkMode(before.sinkMode) == GFX_OK;
}

std::string ChipBefore::DriverNeed() const {
    if (info.mode == MODE_IROM) return "the chip runs its boot ROM and needs an ISP driver";
    // An unfinished update alone does not call for a driver; only the states in which the firmware
    // is already erased do.
    if (!UnfinishedUpdateErased(sinkMode)) return "";
    return fmt::format(
        "an earlier run left the chip in {}: it starts again in iROM mode and needs an ISP driver",
        Narrow(UnfinishedUpdateText(sinkMode)));
}

// The same version is not enough: a chip left in an unfinished update is not current, even when it
// reports the image's version.
bool ChipBefore::Current(uint32_t imageVersion) const {
    return info.mode == MODE_APP && info.fwVersion == imageVersion &&
           UnfinishedUpdateText(sinkMode) == nullptr;
}

std::string ErrorCodeNote(const std::wstring& errorLine, int32_t code) {
    // The dialog's "Error (7)" beside an exit status of 1 reads as two
    // verdicts: say which number is which.
    if (!errorLine.starts_with(L"Error (")) return "";
    return fmt::format(
        " ({} numbers the update's error, as SorvISP.exe shows it; it is not the exit status)",
        code);
}

std::string StoppedRunAdvice() {
    return fmt::format(
        "the chip was told the update failed and holds no valid firmware: run '{} update' again "
        "to program it",
        kCliName);
}

std::vector<std::string> FailureAdvice(const IspEngine& engine) {
    std::vector<std::string> advice;
    for (const std::wstring& line : engine.Advice())
        advice.push_back(Narrow(line));
    return advice;
}

double SecondsOn(Clock& clock) {
    // Both values become doubles before the division, which keeps the fraction: 15000000 ticks at
    // 10000000 a second are 1.5 s.
    return static_cast<double>(clock.CounterNow()) / static_cast<double>(clock.CounterFrequency());
}

LoadedImage LoadFw(IspEngine& engine, const std::wstring& path) {
    LoadedImage img{false, path, L"", 0, 0, {}};
    uint32_t size = 0;
    FwImageInfo info;
    if (!ReadFwFile(path, size, img.problem)) return img;
    // ReadFwFile leaves the bytes in the reader that FwFileReader() returns, so no other F/W file
    // may be read before the last Shared() below.
    if (!engine.LoadFwImage(FwFileReader().Shared(), info)) {
        img.problem = QueryErrorLine(engine, nullptr) + L"\r\n";
        return img;
    }
    img.ok = true;
    img.payloadLength = engine.fwPayloadLength;
    img.version = info.fwVersion;
    img.bytes = FwFileReader().Shared();
    return img;
}

LoadedImage LoadDriver(IspEngine& engine, const std::wstring& path) {
    LoadedImage img{false, path, L"", 0, 0, {}};
    uint32_t size = 0;
    // No path still gives an image that is not ok, with a reason; whether the chip can do without
    // a driver is for DriverNeed to say.
    if (path.empty()) {
        img.problem = L"no ISP driver file given\r\n";
        return img;
    }
    if (!ReadDriverFile(path, size, img.problem)) return img;
    if (!engine.LoadIspDriverImage(DriverFileReader().Shared())) {
        img.problem = QueryErrorLine(engine, nullptr) + L"\r\n";
        return img;
    }
    img.ok = true;
    img.payloadLength = engine.ispDriverPayloadLength;
    img.bytes = DriverFileReader().Shared();
    return img;
}

nlohmann::json ImageJson(const LoadedImage& img, bool withVersion) {
    nlohmann::json j = {
        {"path", Narrow(img.path)}, {"ok", img.ok}, {"payloadLength", img.payloadLength}};
    if (withVersion) j["version"] = VersionString(img.version);
    // A problem ends in a line break and may run over several lines, so only its first goes into
    // the JSON.
    if (!img.ok) j["problem"] = Narrow(FirstLine(img.problem));
    return j;
}

Verification VerificationOf(const RunVerification& r, uint32_t expected) {
    Verification v;
    v.json = {{"expected", VersionString(expected)}, {"read", r.read}};
    v.line = r.line;
    // If the version could not be read, the JSON gets a problem but neither "got" nor "matches",
    // so a failed read is not taken for a mismatch.
    if (!r.read) {
        v.json["problem"] = Narrow(r.problem);
        return v;
    }
    v.matches = r.matches;
    v.got = r.got;
    // A chip that is not running its application has no firmware version to show, so the JSON says
    // "iROM" in its place.
    v.json["got"] = r.app ? VersionString(r.got) : "iROM";
    v.json["matches"] = r.matches;
    v.error = Narrow(r.error);
    return v;
}

// Pads each part to a fixed width, so month 3 is "03" and 45 ms is ".045", and the texts sort by
// time. No UTC offset is written: this is local time.
std::string IsoTime(const LocalTime& time) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", time.year, time.month, time.day,
                       time.hour, time.minute, time.second, time.millisecond);
}

// Marks a real backend that ran on the emulation; the simulator and the replay keep their plain
// names either way.
std::string RunBackendName(GfxVendor selector, bool emulated) {
    return std::string(NameOf(selector)) +
           (emulated && selector != GFX_SIMULATOR && selector != GFX_REPLAY ? "-emulated" : "");
}

nlohmann::json HistoryEntry(const LocalTime& started, const nlohmann::json& doc, GfxLib* gfx,
                            GfxVendor selector, bool emulated, uint32_t port) {
    nlohmann::json entry = {{"time", IsoTime(started)}};
    // Without a gfx there is no port to describe, and the four port fields are left out.
    if (gfx != nullptr) {
        entry["backend"] = RunBackendName(selector, emulated);
        entry["port"] = port;
        // As the scan and --port write it.
        entry["portLabel"] = PortText(selector, port);
        entry["portType"] = Narrow(gfx->portType);
    }
    for (const char* key : {"portName", "chipBefore", "linkCheck", "result", "error", "durationMs",
                            "verified", "package"}) {
        // A key the run never set is left out, not written as null.
        if (doc.contains(key)) entry[key] = doc[key];
    }
    // If images is present it must hold both fw and driver, each with a path: on a const document,
    // operator[] cannot add a missing key and its behaviour is undefined.
    if (doc.contains("images")) {
        const nlohmann::json& fw = doc["images"]["fw"];
        entry["fwFile"] = fw["path"];
        if (fw.contains("version")) entry["fwVersion"] = fw["version"];
        entry["driverFile"] = doc["images"]["driver"]["path"];
    }
    return entry;
}

void AppendHistory(Console& console, const std::wstring& path, const nlohmann::json& entry) {
    std::string problem;
    // The indent of -1 keeps the entry on one line, as the file holds one record a line. A failure
    // only warns and does not change the update's result.
    if (!AppendHistoryLine(path, JsonText(entry, -1), problem)) {
        // Never lost without a word, -q or not.
        console.Warning(fmt::format("history file '{}' not written: {}; this update has no record",
                                    PathText(path), problem),
                        true);
    }
}

}  // namespace sorv::cli
