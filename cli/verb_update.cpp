#include <fmt/format.h>
#include <fmt/xchar.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/report_text.h"
#include "cli/exit_codes.h"
#include "cli/history_file.h"
#include "cli/json_fields.h"
#include "cli/output_files.h"
#include "cli/stop_signals.h"
#include "cli/verbs.h"
#include "images/file_reader.h"
#include "platform/clock.h"
#include "platform/worker_priority.h"

namespace sorv::cli {
namespace {

// How often the progress line is redrawn, as the dialog's timer does.
constexpr auto kTick = std::chrono::milliseconds(100);

double SecondsOn(Clock& clock) {
    return static_cast<double>(clock.CounterNow()) / static_cast<double>(clock.CounterFrequency());
}

struct LoadedImage {
    bool ok = false;
    std::wstring path;
    std::wstring problem;  // the reader's message or the check's error line
    uint32_t payloadLength = 0;
    uint32_t version = 0;
};

LoadedImage LoadFw(Context& ctx, const std::wstring& path) {
    LoadedImage img{false, path, L"", 0, 0};
    uint32_t size = 0;
    FwImageInfo info;
    if (!ReadFwFile(path, size, img.problem)) return img;
    if (!ctx.engine.LoadFwImage(FwFileReader().Bytes().data(), size, info)) {
        img.problem = QueryErrorLine(ctx.engine, nullptr) + L"\r\n";
        return img;
    }
    img.ok = true;
    img.payloadLength = ctx.engine.fwPayloadLength;
    img.version = info.fwVersion;
    return img;
}

LoadedImage LoadDriver(Context& ctx, const std::wstring& path) {
    LoadedImage img{false, path, L"", 0, 0};
    uint32_t size = 0;
    if (path.empty()) {
        img.problem = L"no ISP driver file given\r\n";
        return img;
    }
    if (!ReadDriverFile(path, size, img.problem)) return img;
    if (!ctx.engine.LoadIspDriverImage(DriverFileReader().Bytes().data(), size)) {
        img.problem = QueryErrorLine(ctx.engine, nullptr) + L"\r\n";
        return img;
    }
    img.ok = true;
    img.payloadLength = ctx.engine.ispDriverPayloadLength;
    return img;
}

nlohmann::json ImageJson(const LoadedImage& img, bool withVersion) {
    nlohmann::json j = {
        {"path", Narrow(img.path)}, {"ok", img.ok}, {"payloadLength", img.payloadLength}};
    if (withVersion) j["version"] = VersionString(img.version);
    if (!img.ok) j["problem"] = Narrow(FirstLine(img.problem));
    return j;
}

struct Verification {
    bool matches = true;  // mismatched only when the chip was read and differs
    nlohmann::json json;
};

// After a validated update the chip restarts on its new firmware: read it
// back and hold it to the image's version. A chip that cannot be read leaves
// the verdict to its own validation.
Verification Verify(Context& ctx, uint32_t expected) {
    Verification v;
    v.json = {{"expected", VersionString(expected)}};
    ChipInfo after;
    if (!ctx.engine.ReadChipInfo(after)) {
        const std::wstring why = QueryErrorLine(ctx.engine, ctx.active);
        v.json["read"] = false;
        v.json["problem"] = Narrow(why);
        const std::wstring line = L"Verify: the chip could not be read after the update (" + why +
                                  L"); its own validation passed\r\n";
        ctx.console.Text(line);
        ctx.Log(line);
        return v;
    }
    const uint32_t got = after.mode == MODE_APP ? after.fwVersion : 0;
    v.matches = got == expected;
    v.json["read"] = true;
    v.json["got"] = after.mode == MODE_APP ? VersionString(got) : "iROM";
    v.json["matches"] = v.matches;
    const auto text = [](uint32_t version) { return L"v" + FwVersionText(version); };
    const std::wstring gotText = after.mode == MODE_APP ? text(got) : L"the boot ROM";
    const std::wstring line = fmt::format(L"Verify: expected {}, got {}{}\r\n", text(expected),
                                          gotText, v.matches ? L"" : L": mismatch!");
    ctx.console.Text(line);
    ctx.Log(line);
    if (!v.matches) {
        ctx.console.Error(
            fmt::format("the chip validated the update but now runs {}, not the image's v{}",
                        Narrow(gotText), VersionString(expected)));
    }
    return v;
}

// One line for the station's history: when, where, what was on the chip,
// what was written, and how it ended.
void RecordHistory(Context& ctx, const std::wstring& path, const LocalTime& started,
                   const nlohmann::json& doc) {
    nlohmann::json entry = {
        {"time", fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", started.year,
                             started.month, started.day, started.hour, started.minute,
                             started.second, started.millisecond)}};
    if (ctx.active != nullptr) {
        entry["backend"] = Narrow(ctx.active->vendorName);
        entry["port"] = ctx.port;
        entry["portType"] = Narrow(ctx.active->portType);
    }
    for (const char* key : {"chipBefore", "result", "error", "durationMs", "verified"}) {
        if (doc.contains(key)) entry[key] = doc[key];
    }
    if (doc.contains("images")) {
        const nlohmann::json& fw = doc["images"]["fw"];
        entry["fwFile"] = fw["path"];
        if (fw.contains("version")) entry["fwVersion"] = fw["version"];
        entry["driverFile"] = doc["images"]["driver"]["path"];
    }
    std::string problem;
    if (!AppendHistoryLine(
            path, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), problem)) {
        // Never lost without a word, -q or not.
        ctx.console.Warning(
            fmt::format("history file '{}' not written: {}; this update has no record",
                        Narrow(path), problem),
            true);
    }
}

}  // namespace

int RunUpdate(Context& ctx, const UpdateOptions& options) {
    nlohmann::json doc = {{"verb", "update"}};
    const LocalTime started = ctx.clock->LocalNow();
    std::wstring historyPath = options.noHistory         ? L""
                               : options.history.empty() ? DefaultHistoryPath()
                                                         : ArgPath(options.history);
    const auto fail = [&](int code, const std::string& error) {
        ctx.Fail(code, error);
        doc["result"] = "not started";
        doc["error"] = {{"code", 0}, {"text", error}};
        if (!historyPath.empty()) RecordHistory(ctx, historyPath, started, doc);
        ctx.console.Json(JsonText(doc));
        return code;
    };
    // The record must have somewhere to go before the chip is touched.
    if (!options.noHistory && historyPath.empty()) {
        return fail(kExitFile,
                    "no history file: no user data folder is known (HOME is not set); give "
                    "--history FILE, or --no-history to keep no record");
    }
    // From here on a signal stops the chip work instead of the process.
    StopGuard guard(ctx.engine.stopRequested);
    const auto stoppedBeforeRun = [&] {
        return fail(guard.ExitCode(), "stopped before the chip was changed");
    };

    const std::wstring fwPath = options.fw.empty() ? ctx.settings.fwFilePath : ArgPath(options.fw);
    const std::wstring driverPath =
        options.driver.empty() ? ctx.settings.driverFilePath : ArgPath(options.driver);
    if (fwPath.empty())
        return fail(kExitUsage, "no F/W file: give --fw or FWFilePath in the settings");
    // The history is appended to: never to an image or the settings, nor
    // to a file that is not a history of ours.
    const std::wstring configPath = ctx.options.config.empty() ? L"" : ArgPath(ctx.options.config);
    std::string historyProblem;
    for (const std::wstring* input : {&fwPath, &driverPath, &configPath}) {
        if (!historyPath.empty() && !input->empty() && SameFile(historyPath, *input)) {
            historyProblem = "is an input file of this update, not a history";
        }
    }
    if (!historyPath.empty() && historyProblem.empty()) {
        CheckHistoryTarget(historyPath, historyProblem);
    }
    if (!historyProblem.empty()) {
        const std::string error =
            fmt::format("--history: '{}' {}", Narrow(historyPath), historyProblem);
        historyPath.clear();
        return fail(kExitFile, error);
    }

    // Both files are read and checked before the chip is touched.
    const LoadedImage fw = LoadFw(ctx, fwPath);
    const LoadedImage driver = LoadDriver(ctx, driverPath);
    doc["images"] = {{"fw", ImageJson(fw, true)}, {"driver", ImageJson(driver, false)}};
    if (!fw.ok) {
        return fail(kExitBadImage,
                    fmt::format("F/W file '{}': {}", Narrow(fwPath), ReaderProblem(fw.problem)));
    }

    std::wstring report;
    AdapterResult found = ADAPTER_NO_BACKEND;
    if (const int code = ctx.SelectAdapter(report, found)) return code;
    if (guard.ExitCode() != 0) return stoppedBeforeRun();
    if (found != ADAPTER_CONNECTED) {
        ctx.console.Detail(report);
        return fail(kExitNoChip, "no chip found (run 'sorvisp scan' for the report)");
    }
    ChipInfo before;
    const bool read = ctx.engine.ReadChipInfo(before);
    if (guard.ExitCode() != 0) return stoppedBeforeRun();
    if (!read) {
        return fail(kExitNoChip,
                    "chip not readable: " + Narrow(QueryErrorLine(ctx.engine, ctx.active)));
    }
    doc["chipBefore"] = ChipJson(before);
    if (before.mode == MODE_IROM && !driver.ok) {
        return fail(kExitBadImage,
                    fmt::format("the chip runs its boot ROM and needs an ISP driver: '{}': {}",
                                Narrow(driverPath), ReaderProblem(driver.problem)));
    }
    ctx.console.Detail(L"Chip: " + ChipInfoText(before) + L"\r\n");
    ctx.console.Detail(L"New F/W Version: " + FwImageText(fw.version) + L"\r\n");

    // The run, on a worker thread that owns the backend meanwhile.
    ctx.NoteLogWrite(ctx.log->WriteRunHeader(*ctx.clock));
    guard.RunStarted();
    const double start = SecondsOn(*ctx.clock);
    const auto wallStart = std::chrono::steady_clock::now();
    ctx.active->Uninit();
    // The worker's end is signalled, so the verdict follows it at once;
    // the tick only paces the progress line.
    std::mutex endMutex;
    std::condition_variable endSignal;
    bool workerEnded = false;
    std::thread worker([&] {
        RaiseThisThreadPriority();
        ctx.active->Init();
        ctx.engine.RunIsp();
        ctx.active->Uninit();
        {
            std::lock_guard lock(endMutex);
            workerEnded = true;
        }
        endSignal.notify_all();
    });
    std::vector<std::wstring> shown;
    const auto takeMessages = [&] {
        while (auto m = ctx.engine.TakeNextMessage()) {
            ctx.console.Text(*m);
            ctx.Log(*m);
            shown.push_back(*m);
        }
    };
    for (bool ended = false; !ended;) {
        takeMessages();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
        ctx.console.Progress(ctx.engine.bytesSent, ctx.engine.bytesTotal, wall.count());
        std::unique_lock lock(endMutex);
        ended = endSignal.wait_for(lock, kTick, [&] { return workerEnded; });
    }
    worker.join();
    takeMessages();
    ctx.console.EndProgress();
    ctx.active->Init();

    const bool ok = ctx.engine.runState == kRunDone;
    const std::wstring errorLine = ok ? L"" : RunErrorLine(ctx.engine, ctx.active);
    const std::wstring verdict = ok ? kRunCompleted : kRunFailedText;
    for (const std::wstring& line : {errorLine, verdict}) {
        if (line.empty()) continue;
        ctx.console.Verdict(line);
        ctx.Log(line);
    }
    if (!ok && ctx.engine.LastErrorCode() == kErrorInterrupted) {
        ctx.console.Warning(
            "the chip was told the update failed and holds no valid firmware: run 'sorvisp "
            "update' again to program it");
    }
    guard.RunFinished();

    std::vector<std::string> messages;
    for (const auto& m : shown)
        messages.push_back(Narrow(m));
    doc["runState"] = ctx.engine.runState.load();
    doc["error"] = EngineErrorJson(ctx.engine, ctx.active);
    doc["bytesSent"] = ctx.engine.bytesSent.load();
    doc["bytesTotal"] = ctx.engine.bytesTotal.load();
    doc["durationMs"] = static_cast<int64_t>((SecondsOn(*ctx.clock) - start) * 1000.0);
    doc["messages"] = messages;
    const Verification verified = ok ? Verify(ctx, fw.version) : Verification{};
    if (ok) doc["verified"] = verified.json;
    doc["result"] = !ok ? "failed" : verified.matches ? "completed" : "not verified";
    if (!historyPath.empty()) RecordHistory(ctx, historyPath, started, doc);
    ctx.console.Json(JsonText(doc));
    if (ok) return verified.matches ? kExitOk : kExitNotVerified;
    return guard.ExitCode() != 0 ? guard.ExitCode() : kExitRunFailed;
}

}  // namespace sorv::cli
