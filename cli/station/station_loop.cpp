#include "cli/station/station_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/port_locks.h"
#include "app/report_text.h"
#include "platform/processor_pin.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
// How often, on the chip's clock, the event stream says how far it went.
constexpr uint32_t kProgressEveryMs = 500;
// Within a tick a chip's end is looked for this often: the station ends
// (and starts the next chip) with its chip, not up to a tick later.
constexpr auto kEndCheck = std::chrono::milliseconds(2);

// Until the tick has passed or a started chip has ended unsaid.
void PauseForEnd(const std::vector<std::unique_ptr<ChipRun>>& runs) {
    const auto until = std::chrono::steady_clock::now() + kTick;
    while (std::chrono::steady_clock::now() < until) {
        if (std::ranges::any_of(
                runs, [](const auto& run) { return run->started && !run->endSaid && run->ended; }))
            return;
        std::this_thread::sleep_for(kEndCheck);
    }
}

// The processor for a chip about to start, when more chips run at once than
// the process has processors: the process's that the fewest running chips
// are kept on. A chip's thread waits thousands of times a second; kept on
// one processor, its timer fires where it runs and no wake-up crosses to
// another processor (16 waiting threads on 2 processors, with the clock's
// batching slack, were late by 4.3 us a wait rather than 6.9). -1 for a
// thread left to the scheduler.
int ProcessorForChip(const std::vector<std::unique_ptr<ChipRun>>& runs, size_t atOnce) {
    const std::vector<int> allowed = AllowedProcessors();
    if (atOnce <= allowed.size()) return -1;
    std::vector<int> taken;
    for (const auto& run : runs) {
        if (run->started && !run->ended) taken.push_back(run->processor);
    }
    return LeastTakenProcessor(allowed, taken);
}

// The most chips that can run at once: without --jobs a vendor library's
// chips run one at a time.
size_t MostAtOnce(const std::vector<std::unique_ptr<ChipRun>>& runs, size_t jobs,
                  bool librariesAlone) {
    size_t each = 0;
    std::vector<GfxVendor> libraries;
    for (const auto& run : runs) {
        const GfxVendor v = run->chip.selector;
        if (!librariesAlone || !RunsAlone(v))
            ++each;
        else if (std::ranges::find(libraries, v) == libraries.end())
            libraries.push_back(v);
    }
    return std::min(jobs, each + libraries.size());
}

}  // namespace

StationLoop::StationLoop(Context& ctx, const UpdateOptions& options, const Images& images,
                         StationEvents& events, StopGuard& guard,
                         std::vector<std::unique_ptr<ChipRun>>& runs)
    : ctx_(ctx),
      options_(options),
      images_(images),
      events_(events),
      guard_(guard),
      runs_(runs),
      // On the virtual clock every wait is instant, and runs side by side
      // would only share one time line: one at a time unless asked.
      jobs_(options.jobs != 0           ? options.jobs
            : ctx.clock != &RealClock() ? 1
                                        : runs.size()) {
    for (auto& run : runs_)
        run->engine.progressMarkMs = kProgressEveryMs;
}

nlohmann::ordered_json StationLoop::ChipEvent(const ChipRun& run, const char* name) const {
    nlohmann::ordered_json event{{"event", name},
                                 {"port", run.label},
                                 {"backend", run.chip.name},
                                 {"portNumber", run.chip.port}};
    if (!run.chip.portName.empty()) event["portName"] = run.chip.portName;
    event["chip"] = ChipText(run);
    return event;
}

void StationLoop::SayEnd(ChipRun& run, int stoppedBy) {
    if (run.endSaid) return;
    run.endSaid = true;
    if (!run.consoleLine.empty() && !ctx_.console.Terminal())
        ctx_.console.Text(FromUtf8("[" + run.label + "] ") + run.consoleLine + L"\r\n");
    run.exitStatus = ChipExitCode(run, stoppedBy);
    auto end = ChipEvent(run, "chip-end");
    end["result"] = kOutcomeNames[static_cast<int>(run.outcome)];
    const std::string error = ChipErrorText(run);
    end["error"] = error.empty() ? nlohmann::json() : nlohmann::json(error);
    end["advice"] = run.advice;
    end["exit"] = run.exitStatus;
    // A step the run left open ends with the chip: done only if it completed.
    const bool fine = run.outcome == Outcome::Completed || run.outcome == Outcome::Current;
    const LocalTime at = run.ended ? run.endedAt : ctx_.clock->LocalNow();
    if (openSteps_.contains(&run))
        EmitStep(run,
                 {false, openSteps_[&run],
                  fine             ? "done"
                  : stoppedBy != 0 ? "stopped"
                                   : "failed"},
                 at);
    events_.Emit(end, at);
}

// Each trace is written as its chip runs: a station that is killed leaves
// this run's traces, never an earlier one's.
void StationLoop::WriteTrace(ChipRun& run, const std::string& lines) {
    if (!run.tracePath.empty() && !run.traceFailed && !lines.empty())
        run.traceFailed = !run.traceLock.Append(lines);
}

void StationLoop::WriteChipLog(ChipRun& run, std::wstring_view text) {
    if (!run.logFailed && !text.empty()) run.logFailed = !run.log->AppendLog(text);
}

// Each message whole, with its chip in front, in the log and on a console
// that is not a terminal; a terminal gets a line per chip.
// Every step that starts ends: one the run gives no closing text on success
// ends when the next one starts.
void StationLoop::EmitStep(ChipRun& run, const StepMark& mark, const LocalTime& at) {
    const auto open = openSteps_.find(&run);
    if (mark.start && open != openSteps_.end()) EmitStep(run, {false, open->second, "done"}, at);
    auto event = ChipEvent(run, mark.start ? "step-start" : "step-end");
    event["step"] = mark.step;
    if (!mark.start) event["result"] = mark.result;
    if (mark.start) {
        openSteps_[&run] = mark.step;
    } else if (open != openSteps_.end() && open->second == mark.step) {
        openSteps_.erase(open);
    }
    events_.Emit(event, at);
}

void StationLoop::TakeMessage(ChipRun& run, const std::wstring& message, const LocalTime& at) {
    WriteChipLog(run, message);
    std::string text = Narrow(message);
    if (const std::optional<StepMark> mark = StepOf(text)) EmitStep(run, *mark, at);
    // A message that does not end its line ("Flash ID: 0x00EF  ") waits for
    // the one that does, so the chip's label leads a whole line.
    run.consoleLine += message;
    if (!ctx_.console.Terminal() && message.ends_with(L"\n")) {
        ctx_.console.Text(FromUtf8("[" + run.label + "] ") + run.consoleLine);
        run.consoleLine.clear();
    }
    while (text.ends_with('\n') || text.ends_with('\r'))
        text.pop_back();
    run.messages.push_back(text);
    run.step = Narrow(MessageText(message));
}

void StationLoop::Drain(ChipRun& run) {
    // Read first: a run sets `ended` after its last message.
    const bool ended = run.ended;
    // The link check's lines come before the run's, which wait for them.
    const bool linkChecked = run.linkChecked;
    if (linkChecked && !run.linkMessagesTaken) {
        run.linkMessagesTaken = true;
        for (const std::wstring& m : run.linkMessages)
            TakeMessage(run, m, run.linkCheckedAt);
    }
    if (!run.linkCheckOn || linkChecked || ended) {
        while (auto note = run.engine.TakeNextNote()) {
            if (note->progress) {
                EmitProgress(run, *note);
            } else {
                TakeMessage(run, note->message, note->at);
            }
        }
    }
    WriteTrace(run, run.traceRecords.TakeLines());
    if (ended) SayEnd(run, stopping_ ? guard_.SignalExitCode() : 0);
}

void StationLoop::PassOnStop() {
    // Any signal, a Ctrl-C that only warned included, starts no further
    // chip; the running ones go on unless the signal stopped them.
    noMoreStarts_ = noMoreStarts_ || guard_.SignalExitCode() != 0;
    if (ctx_.engine.stopRequested && !stopping_) {
        stopping_ = true;
        for (auto& run : runs_)
            run->engine.stopRequested = true;
    }
}

void StationLoop::CountSendingTime(double wall) {
    for (auto& run : runs_) {
        if (!run->started || run->ended) continue;
        const uint32_t sent = run->engine.bytesSent;
        // Time left counts only the time the chip's bytes moved: not its
        // erase, nor the wait for another chip.
        if (sent > run->progressSeenSent) run->sendingSeconds += wall - run->progressSeenAt;
        run->progressSeenSent = sent;
        run->progressSeenAt = wall;
    }
}

void StationLoop::TakeNewPredictions() {
    for (auto& run : runs_) {
        // After its own check's lines, which the new prediction follows.
        if (run->lockGroup == nullptr || !run->linkMessagesTaken || run->ended) continue;
        // After the check of the chip that brought it, too.
        if (std::ranges::any_of(runs_, [&](const auto& other) {
                return other->lockGroup == run->lockGroup && other->linkChecked &&
                       !other->linkMessagesTaken;
            }))
            continue;
        const std::optional<UpdatePrediction> p = run->lockGroup->TakeNewPrediction(run.get());
        if (!p) continue;
        TakePrediction(*run, *p);
        auto event = ChipEvent(*run, "prediction");
        event["seconds"] = std::round(p->seconds * 100) / 100;
        events_.Emit(event, ctx_.clock->LocalNow());
    }
}

// How far the payload went, at the time the run marked it.
void StationLoop::EmitProgress(ChipRun& run, const IspEngine::Note& mark) {
    // Only when it moved.
    if (mark.sent == run.progressSent) return;
    run.progressSent = mark.sent;
    auto event = ChipEvent(run, "progress");
    event["sent"] = mark.sent;
    event["total"] = mark.total;
    event["percent"] = mark.total == 0 ? 0 : uint64_t{mark.sent} * 100 / mark.total;
    events_.Emit(event, mark.at);
}

// New chips after the ends of this round: the events keep time order.
void StationLoop::StartChips() {
    size_t running = 0;
    for (const auto& run : runs_)
        running += run->started && !run->ended;
    for (auto& run : runs_) {
        if (stopping_ || noMoreStarts_ || running >= jobs_ || run->started) continue;
        // --jobs lets a vendor library's chips overlap, our emulations'
        // included: each chip its own state, the library's calls made from
        // several threads.
        const bool vendorBusy = options_.jobs == 0 && RunsAlone(run->chip.selector) &&
                                std::ranges::any_of(runs_, [&](const auto& other) {
                                    return other->chip.selector == run->chip.selector &&
                                           other->started && !other->ended;
                                });
        if (vendorBusy) continue;
        if (const std::string lock = DriverLibraryLock(run->chip.selector);
            run->linkCheckOn && !lock.empty()) {
            run->lockGroup = &lockGroups_.try_emplace(lock, ctx_.clock).first->second;
            run->lockGroup->Join(run.get());
        }
        guard_.RunStarted();
        run->processor = ProcessorForChip(runs_, MostAtOnce(runs_, jobs_, options_.jobs == 0));
        run->started = true;
        ++running;
        events_.Emit(ChipEvent(*run, "chip-start"), ctx_.clock->LocalNow());
        run->worker =
            std::thread([this, &chip = *run,
                         probe = ctx_.options.probe == "ddc" ? PROBE_DDC : PROBE_BRANCH_ID] {
                if (chip.processor >= 0) PinThisThread(chip.processor);
                UpdateOneChip(chip, images_, options_.skipCurrent, *ctx_.clock, probe);
            });
    }
}

void StationLoop::ShowLines() {
    std::vector<std::string> lines;
    const size_t columns = ctx_.console.Terminal() ? ctx_.console.Columns() : kWideProgress;
    for (const auto& run : runs_)
        lines.push_back(ProgressLine(*run, columns));
    ctx_.console.StationLines(lines);
}

bool StationLoop::Run() {
    const auto wallStart = std::chrono::steady_clock::now();
    for (;;) {
        PassOnStop();
        for (auto& run : runs_)
            Drain(*run);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
        CountSendingTime(wall.count());
        TakeNewPredictions();
        StartChips();
        ShowLines();
        // Done once every started chip's end is said, which follows all it said.
        const bool allDone = std::ranges::all_of(runs_, [&](const auto& run) {
            return run->started ? run->endSaid : stopping_ || noMoreStarts_;
        });
        if (allDone) break;
        PauseForEnd(runs_);
    }
    for (auto& run : runs_) {
        if (run->worker.joinable()) run->worker.join();
    }
    return stopping_;
}

}  // namespace sorv::cli
