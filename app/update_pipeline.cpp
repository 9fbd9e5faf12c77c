/*
 * Keeps the table of steps taken around an update, with a reason and one flag per front end for
 * each, and answers from it. Takes looks up a single flag, EngineStepsOf gathers the flags the
 * engine needs through Takes, and PipelineTableMarkdown prints the same rows for the docs. Because
 * they share one constant array, changing a flag changes both the behaviour and the documented
 * table. No step is carried out here.
 */
#include "app/update_pipeline.h"

#include <fmt/format.h>

namespace sorv {

// A step the dialog takes mends a fault of the original sequence (a chip
// left in update mode that no run recovers, a failure reported as success)
// or keeps its record; the command line's own requests stay its own.
const PipelineStepRow kPipelineSteps[7] = {
    {PipelineStep::IdentifyBefore, "identification before the run",
     "a chip that needs an ISP driver no file gives, or that already runs the image "
     "(--skip-current), "
     "is refused before anything is written; a single run's makes the CMDB request of a chip in "
     "App "
     "mode, a station's reads only",
     false, true, true},
    {PipelineStep::LinkCheck, "link check (--linkcheck, LinkCheck=1)",
     "a link too poor to carry the update leaves the chip untouched; then one more identification "
     "with the CMDB request",
     false, true, true},
    {PipelineStep::EndEarlierUpdate, "ending an earlier update",
     "a chip an earlier run left in update mode fails every run that does not end that update "
     "first; "
     "a failed read there is a message and the run goes on",
     true, true, true},
    {PipelineStep::KeepSourceOui, "keeping the Source OUI",
     "Linux's i915 writes its own Source OUI when the chip restarts after the driver's boot: read "
     "back and sent again; a failure there is a message and the run goes on",
     false, true, true},
    {PipelineStep::Advice, "the advice lines",
     "a failed run that erased the flash, or a chip that kept an earlier update, tells the user "
     "what "
     "the next run needs (a power cycle, the ISP driver)",
     true, true, true},
    {PipelineStep::Verify, "Verify",
     "a chip that validated the image and then runs other firmware is a failed update, not a "
     "completed one: the boot wait and one more identification with the CMDB request",
     true, true, true},
    {PipelineStep::HistoryRecord, "the history record",
     "every update of this machine's chips is recorded in one history, the dialog's marked as its "
     "own",
     true, true, true},
};

// Scans for the step's row and returns the front end's column: LinkCheck gives false for Dialog
// and true for SingleRun and StationChip.
bool Takes(FrontEnd frontEnd, PipelineStep step) {
    for (const PipelineStepRow& row : kPipelineSteps) {
        if (row.step != step) continue;
        // There is no default case, so a compiler that checks enum switches can point here when a
        // front end is added.
        switch (frontEnd) {
            case FrontEnd::Dialog:
                return row.dialog;
            case FrontEnd::SingleRun:
                return row.singleRun;
            case FrontEnd::StationChip:
                return row.stationChip;
        }
    }
    // A step without a row counts as not taken, so a new PipelineStep stays off for all front ends
    // until it gets one.
    return false;
}

// Copies three of the seven steps into the engine's switches; for Dialog that gives
// endEarlierUpdate and advice on, keepSourceOui off. A new engine step needs an assignment here as
// well as its row.
IspEngine::OwnSteps EngineStepsOf(FrontEnd frontEnd) {
    IspEngine::OwnSteps steps;
    steps.endEarlierUpdate = Takes(frontEnd, PipelineStep::EndEarlierUpdate);
    steps.keepSourceOui = Takes(frontEnd, PipelineStep::KeepSourceOui);
    steps.advice = Takes(frontEnd, PipelineStep::Advice);
    return steps;
}

// Rows come out in array order. Names and reasons are inserted unescaped, so a `|` or a line break
// in one would split its table row.
std::string PipelineTableMarkdown() {
    const auto mark = [](bool taken) { return taken ? "yes" : "no"; };
    // The last three headings must stay in the order of the flags passed below: dialog, singleRun,
    // stationChip.
    std::string table =
        "| Step | Why | SorvISP.exe | sorvisp update | update --all, each chip |\n"
        "|---|---|---|---|---|\n";
    for (const PipelineStepRow& row : kPipelineSteps) {
        // The LinkCheck row, for instance, ends in "| no | yes | yes |".
        table += fmt::format("| {} | {} | {} | {} | {} |\n", row.name, row.reason, mark(row.dialog),
                             mark(row.singleRun), mark(row.stationChip));
    }
    return table;
}

}  // namespace sorv
