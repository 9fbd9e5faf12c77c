#pragma once
// The station's loop: starts chips, and moves each chip's messages, steps,
// progress and end to the log, the console and the event stream as its run
// goes on.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/context/stop_signals.h"
#include "cli/station/station_chip.h"
#include "cli/station/station_events.h"
#include "cli/verbs.h"

namespace sorv::cli {

class StationLoop {
  public:
    StationLoop(Context& ctx, const UpdateOptions& options, const Images& images,
                StationEvents& events, StopGuard& guard,
                std::vector<std::unique_ptr<ChipRun>>& runs);
    // Until every started chip has ended and all it said is taken; true
    // when a signal stopped the running chips.
    bool Run();
    // A chip's end, once, with the exit status its trace's end record keeps.
    void SayEnd(ChipRun& run, int stoppedBy);
    nlohmann::ordered_json ChipEvent(const ChipRun& run, const char* name) const;
    void WriteTrace(ChipRun& run, const std::string& lines);
    void WriteChipLog(ChipRun& run, std::wstring_view text);

  private:
    void PassOnStop();
    // Takes every message the chip's engine holds; says its end once the
    // chip had ended before they were taken, so nothing it said comes after.
    void Drain(ChipRun& run);
    void TakeMessage(ChipRun& run, const std::wstring& message, const LocalTime& at);
    void EmitStep(ChipRun& run, const StepMark& mark, const LocalTime& at);
    // The time each chip's bytes moved, for its time left.
    void CountSendingTime(double wall);
    // A running chip's prediction, brought up to date by a chip that joined
    // its driver library's lock: its time left and an event.
    void TakeNewPredictions();
    void EmitProgress(ChipRun& run, const IspEngine::Note& mark);
    void StartChips();
    void ShowLines();

    Context& ctx_;
    const UpdateOptions& options_;
    const Images& images_;
    StationEvents& events_;
    StopGuard& guard_;
    std::vector<std::unique_ptr<ChipRun>>& runs_;
    size_t jobs_;
    bool stopping_ = false;
    bool noMoreStarts_ = false;
    // Each chip's step started and not yet ended.
    std::map<const ChipRun*, std::string> openSteps_;
    // The chips on each driver library's lock.
    std::map<std::string, LockGroup> lockGroups_;
};

}  // namespace sorv::cli
