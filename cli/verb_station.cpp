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
#include "app/update_pipeline.h"
#include "cli/context/stop_signals.h"
#include "cli/exit_codes.h"
#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "cli/output/output_files.h"
#include "cli/output/trace_buffer.h"
#include "cli/station/station_chip.h"
#include "cli/station/station_events.h"
#include "cli/station/station_loop.h"
#include "cli/update/link_report.h"
#include "cli/update/package_step.h"
#include "cli/update/update_steps.h"
#include "cli/verbs.h"
#include "gfx/chip_ports.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// An earlier station's events go; this one's follow, from its start.
void StartEvents(StationEvents& events, const std::wstring& eventsPath, ProcessLock& eventsLock,
                 Context& ctx, const std::vector<std::string>& ports,
                 const nlohmann::json& package = {}) {
    // An empty path means stdout or no stream at all, so there is no file to clear. A failed
    // clearing only warns, because the events can still be appended.
    if (!eventsPath.empty() && !eventsLock.Rewrite("")) {
        ctx.console.Warning(fmt::format("--events: '{}' could not be cleared; appending to it",
                                        PathText(eventsPath)));
    }
    // Ordered, so that the keys appear in the line as they are added, with the event name first.
    nlohmann::ordered_json start = {{"event", "station-start"}};
    start["ports"] = ports;
    if (!package.is_null()) start["package"] = package;
    events.Emit(start, ctx.clock->LocalNow());
}

// Said whatever the options: with '-' the run is quiet, and the stream is
// stdout, whose loss fails the run as a closed stdout does.
void WarnOfLostEvents(Context& ctx, const StationEvents& events, const std::wstring& eventsPath) {
    // Meant for after the last Emit, as a failure in a later event would go unreported.
    if (!events.Failed()) return;
    const std::string stream =
        eventsPath.empty() ? "standard output" : fmt::format("'{}'", PathText(eventsPath));
    ctx.console.Warning(
        fmt::format("--events: the event stream to {} could not be written whole", stream), true);
    if (eventsPath.empty()) ctx.console.StdoutFailed();
}

}  // namespace

// Runs in stages whose order matters: images, chip search, port locks, output claims, the runs
// themselves, then the reports. Up to the end of the claims a problem ends the whole station
// before a chip is started. After that, trouble with one chip's log or trace is only noted in its
// ChipRun and told at the end.
int RunStation(Context& ctx, const UpdateOptions& options) {
    nlohmann::json doc = {{"verb", "update"}, {"all", true}};
    // Reports on both channels and hands the code back, so callers can return it directly. doc is
    // captured by reference: the JSON also holds whatever was filled in before the failure, such
    // as the images.
    const auto fail = [&](int code, const std::string& error) {
        ctx.Fail(code, error);
        doc["error"] = {{"code", 0}, {"text", error}};
        ctx.console.Json(JsonText(doc));
        return code;
    };
    // No value means that no folder could be found, which is an error. An empty path is different:
    // it means no history is kept, and the append further down is skipped.
    const std::optional<std::wstring> historyTarget =
        HistoryPathFor(options.history, options.noHistory);
    if (!historyTarget) return fail(kExitFile, kNoHistoryFolder);
    const std::wstring& historyPath = *historyTarget;
    // In place before the slow steps, so that a signal during the image checks or the chip search
    // is seen by the ExitCode test below.
    StopGuard guard(ctx.engine.stopRequested);

    // A package is read and checked whole before any port is opened.
    RunImageChoice chosen;
    if (std::string error; const int code = ChooseRunImages(ctx, options, doc, chosen, error))
        return fail(code, error);
    // These are references into chosen, and images may keep a pointer to its manifest, so chosen
    // has to stay alive and unchanged until the runs are over.
    const CheckedPackage& pkg = chosen.pkg;
    const bool fromPackage = chosen.fromPackage;
    const std::wstring& fwPath = chosen.fwPath;
    const std::wstring& driverPath = chosen.driverPath;
    // Tested this early because the history is written last, when the chips have already been
    // changed and a refusal would come too late.
    if (const std::string problem = HistoryProblem(ctx, historyPath, fwPath, driverPath);
        !problem.empty()) {
        return fail(kExitFile, fmt::format("--history: '{}' {}", PathText(historyPath), problem));
    }
    Images images = fromPackage
                        ? Images{LoadPackageImage(ctx.engine, pkg, kRoleFw),
                                 LoadPackageImage(ctx.engine, pkg, kRoleDriver),
                                 &pkg.package.manifest, options.allowOlder}
                        : Images{LoadFw(ctx.engine, fwPath), LoadDriver(ctx.engine, driverPath)};
    // Filled before the check on the F/W image, so that a refusal still shows what was read from
    // both files.
    doc["images"] = {{"fw", ImageJson(images.fw, true)},
                     {"driver", ImageJson(images.driver, false)}};
    if (!images.fw.ok) {
        return fail(kExitBadImage, fmt::format("F/W file '{}': {}", PathText(fwPath),
                                               ReaderProblem(images.fw.problem)));
    }

    // Every chip, then every lock, then the outputs.
    std::wstring report;
    const std::vector<StationChip> chips = ctx.FindStationChips(report);
    // Shown once: in full when no chip was found, else with --verbose.
    if (!chips.empty()) ctx.console.Detail(report);
    if (guard.ExitCode() != 0) return fail(guard.ExitCode(), "stopped before any chip was changed");
    // Every chip's lock first; then the outputs, each made only now. A run
    // refused on the way leaves none of the new ones behind.
    for (const StationChip& chip : chips) {
        std::string error;
        // One port that cannot be held refuses the whole station, rather than updating only the
        // others.
        if (const int code = ctx.HoldPort(chip, error)) return fail(code, error);
    }
    NewOutputs made;
    // Once made exists, refusals have to go through here and not through fail, or the outputs
    // created so far would stay. Each path is noted before it is claimed, so a claim that fails
    // halfway is covered as well.
    const auto refuse = [&](int code, const std::string& error) {
        made.Refused();
        return fail(code, error);
    };
    StationEvents events;
    ProcessLock eventsLock;
    std::wstring eventsPath;
    // Three cases: '-' streams to stdout and leaves eventsPath empty, a path is claimed as a file,
    // and an empty option sets no target.
    if (options.events == "-") {
        events.ToStdout();
    } else if (!options.events.empty()) {
        eventsPath = ArgPath(options.events);
        // The inputs, the log and the trace; each chip's log and trace are
        // claimed after it, with it among their taken files.
        std::vector<std::wstring> taken = ctx.TakenFiles();
        taken.insert(taken.end(), {fwPath, driverPath, historyPath});
        std::string error;
        made.Note(eventsPath);
        if (const int code = ClaimOutput(OutputKind::Events, eventsPath, taken, eventsLock, error))
            return refuse(code, error);
        events.ToFile(eventsLock);
    }
    // Uses fail and not refuse: this run has a result to record, so the event file is kept.
    // station-end comes after fail because it carries the code that fail returns.
    if (chips.empty()) {
        // The stream still opens and closes, so a line controller sees the end.
        ctx.OpenOutputs();
        StartEvents(events, eventsPath, eventsLock, ctx, {});
        ctx.console.Text(report);
        const int code = fail(kExitNoChip, "no chip found on this station");
        events.Emit({{"event", "station-end"}, {"exit", code}}, ctx.clock->LocalNow());
        WarnOfLostEvents(ctx, events, eventsPath);
        return code;
    }
#ifndef _WIN32
    if (std::ranges::any_of(chips, [](const StationChip& c) { return c.selector == GFX_LINUX; }))
        ctx.WarnOfOtherAuxUsers(GFX_LINUX);
#endif
    const std::wstring traceDir = ctx.options.trace.empty() ? L"" : ArgPath(ctx.options.trace);
    if (!traceDir.empty()) {
        made.Note(traceDir);
        std::error_code ec;
        std::filesystem::create_directories(FsPath(traceDir), ec);
        // An error is fatal here only if nothing stands at the path. If something does, the next
        // test decides, and a plain file of that name gets the clearer message that it is not a
        // folder.
        if (ec && InspectPath(traceDir).kind == FileKind::Missing) {
            return refuse(kExitFile, fmt::format("--trace: the folder '{}' cannot be made: {}",
                                                 Narrow(traceDir), ec.message()));
        }
        if (InspectPath(traceDir).kind != FileKind::Folder) {
            return refuse(kExitFile, fmt::format("--trace: '{}' is not a folder (with --all it "
                                                 "names the folder for one trace per port)",
                                                 Narrow(traceDir)));
        }
    }
    // Held by pointer so that each ChipRun keeps its address when the vector grows. The log and
    // trace callbacks and the engine's gfx pointer rely on that.
    std::vector<std::unique_ptr<ChipRun>> runs;
    for (const StationChip& chip : chips) {
        auto run = std::make_unique<ChipRun>();
        run->chip = chip;
        run->session = ctx.SessionOf(chip);
        run->startedAt = ctx.clock->LocalNow();  // a chip never started is recorded now
        run->label =
            fmt::format("{} port {}", chip.name, PortText(chip.selector, chip.port, chip.portName));
        std::string error;
        // Every run has its own backend and engine, so errors and state stay with their chip. The
        // clock and the settings copied here are what they have in common.
        run->backend = ctx.NewBackend(chip.selector);
        run->engine.clock = ctx.clock;
        run->engine.printTimeStamp = ctx.engine.printTimeStamp;
        // The settings' erase wait holds for every chip, as for a single run.
        run->engine.flashEraseTime = ctx.engine.flashEraseTime;
        run->linkCheckOn = options.linkCheck || ctx.settings.linkCheck;
        // The list grows with each chip: the third one's holds the logs and traces of the first
        // two, and its own log joins before its trace is claimed. This lets ClaimOutput tell when
        // two outputs would land in one file.
        std::vector<std::wstring> taken = ctx.TakenFiles();
        taken.insert(taken.end(), {fwPath, driverPath, historyPath, eventsPath});
        for (const auto& other : runs)
            taken.insert(taken.end(), {other->logPath, other->tracePath});
        run->logPath = ChipLogPath(ctx.log->Path(), chip);
        made.Note(run->logPath);
        if (const int code = ClaimOutput(OutputKind::Log, run->logPath, taken, run->logLock, error))
            return refuse(code, error);
        taken.push_back(run->logPath);
        ChipRun* r = run.get();
        // Log bytes go through the lock that claimed the file, not through a second handle. r
        // stays valid because the lock, the log and the callback belong to the same ChipRun.
        run->log = std::make_unique<LogFile>(
            run->logPath, [r](std::string_view bytes) { return r->logLock.Append(bytes); });
        if (!traceDir.empty()) {
            run->tracePath = traceDir + kPathSeparator +
                             FromUtf8(fmt::format("{}-port{}.jsonl", chip.name,
                                                  PortText(chip.selector, chip.port)));
            made.Note(run->tracePath);
            if (const int code =
                    ClaimOutput(OutputKind::Trace, run->tracePath, taken, run->traceLock, error)) {
                return refuse(code, error);
            }
            // Wraps the backend and collects records in memory; they reach the trace file after
            // the loop has ended. The wrapper holds a reference to the backend, which must
            // therefore outlive it.
            run->tracer =
                std::make_unique<TracingGfx>(*run->backend, *ctx.clock, NameOf(chip.selector),
                                             [r](const AuxTrace& t) { r->traceRecords.Add(t); });
        }
        // Has to follow the tracer's setup, since the engine keeps the address it gets here.
        run->engine.gfx = &run->Gfx();
        runs.push_back(std::move(run));
    }
    // Every claim has succeeded by now, so nothing below refuses the run, and existing outputs may
    // be overwritten.
    ctx.OpenOutputs();
    ctx.NoteLogWrite(ctx.log->WriteRunHeader(*ctx.clock));
    std::vector<std::string> labels;
    for (const auto& run : runs)
        labels.push_back(run->label);
    // A null value leaves the package out of the start event. The labels are in the order of runs.
    StartEvents(events, eventsPath, eventsLock, ctx, labels,
                doc.contains("package") ? doc["package"] : nlohmann::json());
    StationLoop loop(ctx, options, images, events, guard, runs);
    for (auto& run : runs) {
        if (!run->tracePath.empty()) {
            // The header replaces what an earlier run left. A failure does not stop the chip's
            // run; it is kept in traceFailed and becomes a warning at the end.
            run->traceFailed = !run->traceLock.Rewrite(
                TraceHeaderLine(NameOf(run->chip.selector), run->chip.port, ""));
        }
        if (!ctx.settings.keepLogFile) run->logFailed = !run->logLock.Rewrite("");
        // The first failure sticks: if the clearing failed, the || skips both headers.
        run->logFailed = run->logFailed || !run->log->WriteLogHeader(*ctx.clock) ||
                         !run->log->WriteRunHeader(*ctx.clock);
        ctx.Log(FromUtf8(run->label + ": its run's log is ") + run->logPath + L"\r\n");
    }

    // Up to `jobs` at once; a vendor library's chips one at a time.
    const bool stopping = loop.Run();
    // A signal counts only if it cut the station short: a chip left
    // unstarted, or one stopped. One that came after every chip ended
    // changes nothing.
    const int signalExit = guard.SignalExitCode();
    // A chip refused by its link or by the package never starts either, but that was a decision
    // and not an interruption. With two chips completed and one refused, a late signal leaves this
    // false and the exit code follows the outcomes.
    const bool cutShort = std::ranges::any_of(runs, [&](const auto& run) {
        return (run->outcome == Outcome::NotStarted && !RefusedByLink(*run) &&
                !RefusedByPackage(*run)) ||
               (stopping && run->outcome == Outcome::Failed);
    });
    for (auto& run : runs)
        loop.SayEnd(*run, stopping ? signalExit : 0);
    guard.RunFinished();

    // The table, the traces, the history and the document.
    size_t width = 4;
    for (const auto& run : runs)
        width = std::max(width, run->label.size());
    // The columns match the rows below: the duration heading takes 10 characters, as 7 digits plus
    // " ms" do. width starts at 4, the length of "Port".
    std::string table = fmt::format("{:<{}} {:<22} {:<48} {:>10}  {}\r\n", "Port", width,
                                    "Chip before", "Result", "Duration", "Verified");
    nlohmann::json list = nlohmann::json::array();
    std::map<std::string, int> totals;
    bool anyFailed = false, anyMismatch = false, anyRefused = false, anyNotForPackage = false;
    for (auto& run : runs) {
        const std::string outcome = kOutcomeNames[static_cast<int>(run->outcome)];
        // Outcomes that no chip had get no key. With two chips completed and one failed, the
        // totals hold 2 and 1, and the chip count 3 is added later.
        ++totals[outcome];
        anyRefused = anyRefused || RefusedByLink(*run);
        anyNotForPackage = anyNotForPackage || RefusedByPackage(*run);
        // A chip left unstarted without a refusal counts as failed, so a station that did not
        // reach all its chips does not exit with success.
        anyFailed = anyFailed || run->outcome == Outcome::Failed ||
                    (run->outcome == Outcome::NotStarted && !RefusedByLink(*run) &&
                     !RefusedByPackage(*run));
        anyMismatch = anyMismatch || run->outcome == Outcome::Mismatch;
        std::string result = outcome;
        if (!run->error.empty()) result += ": " + run->error;
        const std::string verified =
            run->verified.got != 0 ? "v" + VersionString(run->verified.got) : "-";
        // The result is cut to 48 characters to keep the columns aligned; the whole error follows
        // in details.
        table += fmt::format("{:<{}} {:<22} {:<48.48} {:>7} ms  {}\r\n", run->label, width,
                             ChipText(*run), result, run->durationMs, verified);
        // Written before logFailed is read, so that a failure in this last write is reported too.
        // The trace below follows the same order.
        loop.WriteChipLog(*run, ChipLogEnd(*run));
        if (run->logFailed) {
            ctx.console.Warning(
                fmt::format("log file '{}' could not be written", PathText(run->logPath)));
        }
        // A chip that never started has no error object from a run, so one is made here before the
        // document and the history take it.
        if (run->outcome == Outcome::NotStarted)
            run->errorJson = {{"code", 0}, {"text", ChipErrorText(*run)}};
        // The images go in for the history, where each record stands alone. They are erased again
        // before the chip joins the list, since doc already holds them once for the station.
        nlohmann::json chip = {{"backend", run->chip.name},
                               {"port", run->chip.port},
                               {"result", outcome},
                               {"durationMs", run->durationMs},
                               {"images", doc["images"]}};
        if (!run->chip.portName.empty()) chip["portName"] = run->chip.portName;
        if (doc.contains("package")) {
            chip["package"] = doc["package"];
            if (!run->packageNote.empty()) chip["package"]["allowOlder"] = run->packageNote;
            if (!run->packageNote.empty())
                ctx.console.Warning(run->label + ": " + run->packageNote);
        }
        if (run->chipRead) chip["chipBefore"] = ChipJson(run->before, run->cmdbRead);
        // The flag guards the dereference: link is read only when a check took place.
        if (run->linkChecked) chip["linkCheck"] = LinkReportJson(*run->link);
        // null for a chip completed or left current, as a single run has it.
        chip["error"] = !run->errorJson.is_null() ? run->errorJson
                        : run->error.empty()      ? nlohmann::json()
                                                  : ErrorJson(0, FromUtf8(run->error));
        chip["log"] = Narrow(run->logPath);
        chip["messages"] = run->messages;
        chip["advice"] = run->advice;
        if (!run->verified.json.is_null()) chip["verified"] = run->verified.json;
        if (!run->tracePath.empty()) {
            chip["trace"] = Narrow(run->tracePath);
            loop.WriteTrace(*run, run->traceRecords.TakeLines());
            loop.WriteTrace(*run, TraceEndLine(run->exitStatus));
            if (run->traceFailed) {
                ctx.console.Warning(
                    fmt::format("trace file '{}' could not be written", PathText(run->tracePath)));
            }
        }
        if (!historyPath.empty()) {
            // Without a start there is no backend to describe the chip, so null is passed and the
            // names are filled in from the search result below.
            GfxLib* gfx = run->started ? run->backend.get() : nullptr;
            nlohmann::json entry = HistoryEntry(run->startedAt, chip, gfx, run->chip.selector,
                                                ctx.Emulated(), run->chip.port);
            if (gfx == nullptr) {
                // Named as a started chip's record names its backend.
                entry["backend"] = run->chip.name;
                entry["port"] = run->chip.port;
                entry["portLabel"] = PortText(run->chip.selector, run->chip.port);
            }
            AppendHistory(ctx.console, historyPath, entry);
        }
        chip.erase("images");
        list.push_back(chip);
    }
    // Below the table, what it cuts: each chip's whole error and the run's
    // advice; every failure on stderr too, whatever stdout is.
    std::string details;
    // A second pass, so that the details stand together below the finished table. Chips that did
    // not verify or did not start are listed along with the failed ones.
    for (const auto& run : runs) {
        if (run->outcome == Outcome::Completed || run->outcome == Outcome::Current) continue;
        const std::string error = ChipErrorText(*run);
        details += fmt::format("{}: {}: {}\r\n", run->label,
                               kOutcomeNames[static_cast<int>(run->outcome)], error);
        for (const std::string& line : run->advice)
            details += fmt::format("{}: {}\r\n", run->label, line);
        ctx.console.Error(run->label + ": " + error +
                          ErrorCodeNote(run->errorLine, run->engine.LastErrorCode()));
        if (run->outcome == Outcome::Failed && run->engine.LastErrorCode() == kErrorInterrupted)
            ctx.console.Warning(run->label + ": " + StoppedRunAdvice());
    }
    ctx.console.Text(FromUtf8(table + details));
    // In the log's own line ends; the console makes them the platform's.
    ctx.Log(FromUtf8(table + details));
    doc["chips"] = list;
    // The map is converted first and the count added to the JSON after it; the other way round,
    // the assignment would overwrite the count.
    doc["totals"] = totals;
    doc["totals"]["chips"] = runs.size();
    ctx.console.Json(JsonText(doc));
    // The first match wins, so the order ranks the outcomes. A station with one failed chip and
    // one that did not verify exits with kExitRunFailed, and a signal that cut the run short comes
    // before both.
    const int exit = cutShort && signalExit != 0 ? signalExit
                     : anyFailed                 ? kExitRunFailed
                     : anyNotForPackage          ? kExitBadImage
                     : anyRefused                ? kExitNoChip
                     : anyMismatch               ? kExitNotVerified
                                                 : kExitOk;
    // Sent once the exit code is settled, so the stream's last event carries the value returned
    // here. The check for lost events follows it and so covers this one as well.
    nlohmann::ordered_json end = {{"event", "station-end"}, {"exit", exit}};
    end["totals"] = doc["totals"];
    events.Emit(end, ctx.clock->LocalNow());
    WarnOfLostEvents(ctx, events, eventsPath);
    return exit;
}

}  // namespace sorv::cli
