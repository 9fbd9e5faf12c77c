// update --all: every chip on the station, each in a run of its own
// (station_chip.cpp).
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/report_text.h"
#include "cli/exit_codes.h"
#include "cli/history_file.h"
#include "cli/json_fields.h"
#include "cli/output_files.h"
#include "cli/station_chip.h"
#include "cli/station_events.h"
#include "cli/stop_signals.h"
#include "cli/trace_buffer.h"
#include "cli/update_steps.h"
#include "cli/verbs.h"
#include "gfx/chip_ports.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr double kProgressEverySeconds = 0.5;

}  // namespace

int RunStation(Context& ctx, const UpdateOptions& options) {
    nlohmann::json doc = {{"verb", "update"}, {"all", true}};
    const auto fail = [&](int code, const std::string& error) {
        ctx.Fail(code, error);
        doc["error"] = {{"code", 0}, {"text", error}};
        ctx.console.Json(JsonText(doc));
        return code;
    };
    const std::wstring historyPath = options.noHistory         ? L""
                                     : options.history.empty() ? DefaultHistoryPath()
                                                               : ArgPath(options.history);
    if (!options.noHistory && historyPath.empty()) return fail(kExitFile, kNoHistoryFolder);
    StopGuard guard(ctx.engine.stopRequested);

    const std::wstring fwPath = options.fw.empty() ? ctx.settings.fwFilePath : ArgPath(options.fw);
    const std::wstring driverPath =
        options.driver.empty() ? ctx.settings.driverFilePath : ArgPath(options.driver);
    if (fwPath.empty())
        return fail(kExitUsage, "no F/W file: give --fw or FWFilePath in the settings");
    if (const std::string problem = HistoryProblem(ctx, historyPath, fwPath, driverPath);
        !problem.empty()) {
        return fail(kExitFile, fmt::format("--history: '{}' {}", Narrow(historyPath), problem));
    }
    Images images{LoadFw(ctx.engine, fwPath), LoadDriver(ctx.engine, driverPath)};
    doc["images"] = {{"fw", ImageJson(images.fw, true)},
                     {"driver", ImageJson(images.driver, false)}};
    if (!images.fw.ok) {
        return fail(kExitBadImage, fmt::format("F/W file '{}': {}", Narrow(fwPath),
                                               ReaderProblem(images.fw.problem)));
    }

    // Every chip, then every lock, then the outputs.
    std::wstring report;
    const std::vector<StationChip> chips = ctx.FindStationChips(report);
    // Shown once: in full when no chip was found, else with --verbose.
    if (!chips.empty()) ctx.console.Detail(report);
    if (guard.ExitCode() != 0) return fail(guard.ExitCode(), "stopped before any chip was changed");
    if (chips.empty()) {
        ctx.OpenOutputs();
        ctx.console.Text(report);
        return fail(kExitNoChip, "no chip found on this station");
    }
#ifndef _WIN32
    if (std::ranges::any_of(chips, [](const StationChip& c) { return c.selector == GFX_LINUX; }))
        ctx.WarnOfOtherAuxUsers(GFX_LINUX);
#endif
    const std::wstring traceDir = ctx.options.trace.empty() ? L"" : ArgPath(ctx.options.trace);
    if (!traceDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(FsPath(traceDir), ec);
        if (ec && InspectPath(traceDir).kind == FileKind::Missing) {
            return fail(kExitFile, fmt::format("--trace: the folder '{}' cannot be made: {}",
                                               Narrow(traceDir), ec.message()));
        }
        if (InspectPath(traceDir).kind != FileKind::Folder) {
            return fail(kExitFile, fmt::format("--trace: '{}' is not a folder (with --all it "
                                               "names the folder for one trace per port)",
                                               Narrow(traceDir)));
        }
    }
    StationEvents events;
    ProcessLock eventsLock;
    std::wstring eventsPath;
    if (options.events == "-") {
        events.ToStdout();
    } else if (!options.events.empty()) {
        eventsPath = ArgPath(options.events);
        // The inputs, the log and the trace; each chip's log and trace are
        // claimed after it, with it among their taken files.
        std::vector<std::wstring> taken = ctx.TakenFiles();
        taken.insert(taken.end(), {fwPath, driverPath, historyPath});
        std::string error;
        if (const int code =
                ClaimOutput(OutputKind::Events, eventsPath, taken, eventsLock, error)) {
            return fail(code, error);
        }
        events.ToFile(eventsLock);
    }
    std::vector<std::unique_ptr<ChipRun>> runs;
    for (const StationChip& chip : chips) {
        auto run = std::make_unique<ChipRun>();
        run->chip = chip;
        run->startedAt = ctx.clock->LocalNow();  // a chip never started is recorded now
        run->label =
            WithPortName(fmt::format("{} port {}", chip.name, PortLabel(chip.selector, chip.port)),
                         chip.portName);
        std::string error;
        if (const int code = ctx.HoldPort(chip, error)) return fail(code, error);
        run->backend = ctx.NewBackend(chip.selector);
        run->engine.clock = ctx.clock;
        run->engine.printTimeStamp = ctx.engine.printTimeStamp;
        std::vector<std::wstring> taken = ctx.TakenFiles();
        taken.insert(taken.end(), {fwPath, driverPath, historyPath, eventsPath});
        for (const auto& other : runs)
            taken.insert(taken.end(), {other->logPath, other->tracePath});
        run->logPath = ChipLogPath(ctx.log->Path(), chip);
        if (const int code = ClaimOutput(OutputKind::Log, run->logPath, taken, run->logLock, error))
            return fail(code, error);
        taken.push_back(run->logPath);
        ChipRun* r = run.get();
        run->log = std::make_unique<LogFile>(
            run->logPath, [r](std::string_view bytes) { return r->logLock.Append(bytes); });
        if (!traceDir.empty()) {
            run->tracePath = traceDir + kPathSeparator +
                             FromUtf8(fmt::format("{}-port{}.jsonl", chip.name,
                                                  PortLabel(chip.selector, chip.port)));
            if (const int code =
                    ClaimOutput(OutputKind::Trace, run->tracePath, taken, run->traceLock, error)) {
                return fail(code, error);
            }
            run->tracer =
                std::make_unique<TracingGfx>(*run->backend, *ctx.clock, NameOf(chip.selector),
                                             [r](const AuxTrace& t) { r->traceRecords.Add(t); });
        }
        run->engine.gfx = &run->Gfx();
        runs.push_back(std::move(run));
    }
    ctx.OpenOutputs();
    ctx.NoteLogWrite(ctx.log->WriteRunHeader(*ctx.clock));
    // An earlier station's events go; this one's follow.
    if (!eventsPath.empty() && !eventsLock.Rewrite("")) {
        ctx.console.Warning(fmt::format("--events: '{}' could not be cleared; appending to it",
                                        Narrow(eventsPath)));
    }
    const auto chipEvent = [&](const ChipRun& run, const char* name) {
        nlohmann::ordered_json event{{"event", name},
                                     {"port", run.label},
                                     {"backend", run.chip.name},
                                     {"portNumber", run.chip.port}};
        if (!run.chip.portName.empty()) event["portName"] = run.chip.portName;
        event["chip"] = ChipText(run);
        return event;
    };
    {
        nlohmann::ordered_json start = {{"event", "station-start"}};
        start["ports"] = nlohmann::ordered_json::array();
        for (const auto& run : runs)
            start["ports"].push_back(run->label);
        events.Emit(start, ctx.clock->LocalNow());
    }
    // A chip's end, once: its result as the table will say it.
    const auto sayEnd = [&](ChipRun& run, int stoppedBy) {
        if (run.endSaid) return;
        run.endSaid = true;
        auto end = chipEvent(run, "chip-end");
        end["result"] = kOutcomeNames[static_cast<int>(run.outcome)];
        end["error"] = run.error;
        end["advice"] = run.advice;
        end["exit"] = ChipExitCode(run, stoppedBy);
        events.Emit(end, ctx.clock->LocalNow());
    };
    // Each trace is started anew now and written as its chip runs: a station
    // that is killed leaves this run's traces, never an earlier one's.
    const auto writeTrace = [](ChipRun& run, const std::string& lines) {
        if (!run.tracePath.empty() && !run.traceFailed && !lines.empty())
            run.traceFailed = !run.traceLock.Append(lines);
    };
    // Each chip's log as a single run's: cleared as the settings say, its
    // header, the run's messages as they come, then its end. The station's
    // own log names them.
    const auto writeChipLog = [](ChipRun& run, std::wstring_view text) {
        if (!run.logFailed && !text.empty()) run.logFailed = !run.log->AppendLog(text);
    };
    for (auto& run : runs) {
        if (!run->tracePath.empty()) {
            run->traceFailed = !run->traceLock.Rewrite(
                TraceHeaderLine(NameOf(run->chip.selector), run->chip.port, ""));
        }
        if (!ctx.settings.keepLogFile) run->logFailed = !run->logLock.Rewrite("");
        run->logFailed = run->logFailed || !run->log->WriteLogHeader(*ctx.clock) ||
                         !run->log->WriteRunHeader(*ctx.clock);
        ctx.Log(FromUtf8(run->label + ": its run's log is ") + run->logPath + L"\r\n");
    }

    // Up to `jobs` at once; a vendor library's chips one at a time. On the
    // virtual clock every wait is instant, and runs side by side would only
    // share one time line: one at a time unless asked.
    const bool virtualTime = ctx.clock != &RealClock();
    const size_t jobs = options.jobs != 0 ? options.jobs : virtualTime ? 1 : runs.size();
    const auto wallStart = std::chrono::steady_clock::now();
    std::atomic<bool>& stop = ctx.engine.stopRequested;
    bool stopping = false;
    bool noMoreStarts = false;
    for (;;) {
        // Any signal, a Ctrl-C that only warned included, starts no further
        // chip; the running ones go on unless the signal stopped them.
        noMoreStarts = noMoreStarts || guard.SignalExitCode() != 0;
        if (stop && !stopping) {
            stopping = true;
            for (auto& run : runs)
                run->engine.stopRequested = true;
        }
        // Each message whole, with its chip in front, in the log and on a
        // console that is not a terminal; a terminal gets a line per chip.
        for (auto& run : runs) {
            // Its last messages are in once it has ended: they come first.
            const bool ended = run->ended;
            while (auto m = run->engine.TakeNextMessage()) {
                writeChipLog(*run, *m);
                if (const std::optional<StepMark> mark = StepOf(Narrow(*m))) {
                    auto event = chipEvent(*run, mark->start ? "step-start" : "step-end");
                    event["step"] = mark->step;
                    if (!mark->start) event["result"] = mark->result;
                    events.Emit(event, ctx.clock->LocalNow());
                }
                if (!ctx.console.Terminal())
                    ctx.console.Text(FromUtf8("[" + run->label + "] ") + *m);
                std::string text = Narrow(*m);
                while (text.ends_with('\n') || text.ends_with('\r'))
                    text.pop_back();
                run->messages.push_back(text);
                run->step = Narrow(FirstLine(*m));
                if (const size_t bracket = run->step.find("] "); run->step.starts_with("[")) {
                    run->step = run->step.substr(bracket + 2);
                }
            }
            if (ended) sayEnd(*run, 0);
        }
        for (auto& run : runs)
            writeTrace(*run, run->traceRecords.TakeLines());
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
        for (auto& run : runs) {
            // At most twice a second a chip, and only when it moved.
            const uint32_t sent = run->engine.bytesSent;
            if (run->started && !run->ended && sent != run->progressSent &&
                wall.count() - run->progressAt >= kProgressEverySeconds) {
                run->progressSent = sent;
                run->progressAt = wall.count();
                auto event = chipEvent(*run, "progress");
                const uint32_t total = run->engine.bytesTotal;
                event["sent"] = sent;
                event["total"] = total;
                event["percent"] = total == 0 ? 0 : uint64_t{sent} * 100 / total;
                events.Emit(event, ctx.clock->LocalNow());
            }
        }
        // New chips after the ends of this round: the events keep time order.
        size_t running = 0;
        for (const auto& run : runs)
            running += run->started && !run->ended;
        for (auto& run : runs) {
            if (stopping || noMoreStarts || running >= jobs || run->started) continue;
            // --jobs lets a vendor library's chips overlap, our emulations'
            // included: each chip its own state, the library's calls made
            // from several threads.
            const bool vendorBusy = options.jobs == 0 && RunsAlone(run->chip.selector) &&
                                    std::ranges::any_of(runs, [&](const auto& other) {
                                        return other->chip.selector == run->chip.selector &&
                                               other->started && !other->ended;
                                    });
            if (vendorBusy) continue;
            guard.RunStarted();
            run->started = true;
            ++running;
            events.Emit(chipEvent(*run, "chip-start"), ctx.clock->LocalNow());
            run->worker = std::thread(UpdateOneChip, std::ref(*run), std::cref(images),
                                      options.skipCurrent, std::ref(*ctx.clock),
                                      ctx.options.probe == "ddc" ? PROBE_DDC : PROBE_BRANCH_ID);
        }
        std::vector<std::string> lines;
        const size_t columns = ctx.console.Terminal() ? ctx.console.Columns() : kWideProgress;
        for (const auto& run : runs)
            lines.push_back(ProgressLine(*run, wall.count(), columns));
        ctx.console.StationLines(lines);
        const bool allDone = std::ranges::all_of(runs, [&](const auto& run) {
            return run->started ? run->ended.load() : stopping || noMoreStarts;
        });
        if (allDone) break;
        std::this_thread::sleep_for(kTick);
    }
    for (auto& run : runs) {
        if (run->worker.joinable()) run->worker.join();
    }
    // A signal counts only if it cut the station short: a chip left
    // unstarted, or one stopped. One that came after every chip ended
    // changes nothing.
    const int signalExit = guard.SignalExitCode();
    const bool cutShort = std::ranges::any_of(runs, [&](const auto& run) {
        return run->outcome == Outcome::NotStarted || (stopping && run->outcome == Outcome::Failed);
    });
    for (auto& run : runs)
        sayEnd(*run, stopping ? signalExit : 0);
    guard.RunFinished();

    // The table, the traces, the history and the document.
    size_t width = 4;
    for (const auto& run : runs)
        width = std::max(width, run->label.size());
    std::string table = fmt::format("{:<{}} {:<22} {:<48} {:>10}  {}\r\n", "Port", width,
                                    "Chip before", "Result", "Duration", "Verified");
    nlohmann::json list = nlohmann::json::array();
    std::map<std::string, int> totals;
    bool anyFailed = false, anyMismatch = false;
    for (auto& run : runs) {
        const std::string outcome = kOutcomeNames[static_cast<int>(run->outcome)];
        ++totals[outcome];
        anyFailed =
            anyFailed || run->outcome == Outcome::Failed || run->outcome == Outcome::NotStarted;
        anyMismatch = anyMismatch || run->outcome == Outcome::Mismatch;
        std::string result = outcome;
        if (!run->error.empty()) result += ": " + run->error;
        const std::string verified =
            run->verified.got != 0 ? "v" + VersionString(run->verified.got) : "-";
        table += fmt::format("{:<{}} {:<22} {:<48.48} {:>7} ms  {}\r\n", run->label, width,
                             ChipText(*run), result, run->durationMs, verified);
        writeChipLog(*run, ChipLogEnd(*run));
        if (run->logFailed) {
            ctx.console.Warning(
                fmt::format("log file '{}' could not be written", Narrow(run->logPath)));
        }
        if (run->outcome == Outcome::NotStarted) {
            run->errorJson = {{"code", 0}, {"text", "stopped before this chip was started"}};
        }
        nlohmann::json chip = {{"backend", run->chip.name},
                               {"port", run->chip.port},
                               {"result", outcome},
                               {"durationMs", run->durationMs},
                               {"images", doc["images"]}};
        if (!run->chip.portName.empty()) chip["portName"] = run->chip.portName;
        if (run->chipRead) chip["chipBefore"] = ChipJson(run->before);
        if (!run->errorJson.is_null()) chip["error"] = run->errorJson;
        chip["log"] = Narrow(run->logPath);
        chip["messages"] = run->messages;
        chip["advice"] = run->advice;
        if (!run->verified.json.is_null()) chip["verified"] = run->verified.json;
        if (!run->tracePath.empty()) {
            chip["trace"] = Narrow(run->tracePath);
            writeTrace(*run, run->traceRecords.TakeLines());
            writeTrace(*run, TraceEndLine(ChipExitCode(*run, stopping ? signalExit : 0)));
            if (run->traceFailed) {
                ctx.console.Warning(
                    fmt::format("trace file '{}' could not be written", Narrow(run->tracePath)));
            }
        }
        if (!historyPath.empty()) {
            GfxLib* gfx = run->started ? run->backend.get() : nullptr;
            nlohmann::json entry = HistoryEntry(run->startedAt, chip, gfx, run->chip.port);
            if (gfx == nullptr) {
                // Named as a started chip's record names its backend.
                GfxLib* scanned = ctx.Backend(run->chip.selector);
                const std::wstring vendor =
                    scanned != nullptr ? Untraced(*scanned).vendorName : L"";
                entry["backend"] = vendor.empty() ? run->chip.name : Narrow(vendor);
                entry["port"] = run->chip.port;
            }
            AppendHistory(ctx.console, historyPath, entry);
        }
        chip.erase("images");
        list.push_back(chip);
    }
    // Below the table, what it cuts: each chip's whole error and the run's
    // advice; every failure on stderr too, whatever stdout is.
    std::string details;
    for (const auto& run : runs) {
        if (run->outcome == Outcome::Completed || run->outcome == Outcome::Current) continue;
        const std::string error = !run->error.empty() ? run->error
                                  : run->outcome == Outcome::NotStarted
                                      ? "stopped before this chip was started"
                                      : "";
        details += fmt::format("{}: {}: {}\r\n", run->label,
                               kOutcomeNames[static_cast<int>(run->outcome)], error);
        for (const std::string& line : run->advice)
            details += fmt::format("{}: {}\r\n", run->label, line);
        ctx.console.Error(run->label + ": " + error);
    }
    ctx.console.Text(FromUtf8(table + details));
    // In the log's own line ends; the console makes them the platform's.
    ctx.Log(FromUtf8(table + details));
    doc["chips"] = list;
    doc["totals"] = totals;
    doc["totals"]["chips"] = runs.size();
    ctx.console.Json(JsonText(doc));
    const int exit = cutShort && signalExit != 0 ? signalExit
                     : anyFailed                 ? kExitRunFailed
                     : anyMismatch               ? kExitNotVerified
                                                 : kExitOk;
    nlohmann::ordered_json end = {{"event", "station-end"}, {"exit", exit}};
    end["totals"] = doc["totals"];
    events.Emit(end, ctx.clock->LocalNow());
    if (events.Failed())
        ctx.console.Warning("--events: the event stream could not be written whole");
    return exit;
}

}  // namespace sorv::cli
