#pragma once
// The update as each front end takes it: identify, (link check), the run,
// Verify, the record. The run itself is IspEngine::RunIsp's sequence; every
// step of ours beyond it is named here with its reason, and this one table
// says which front end takes it.
#include <string>

#include "engine/isp_engine.h"

namespace sorv {

enum class FrontEnd { Dialog, SingleRun, StationChip };

enum class PipelineStep {
    IdentifyBefore,    // reads the chip and its sink mode before anything is written
    LinkCheck,         // --linkcheck or LinkCheck=1
    EndEarlierUpdate,  // the look ahead at the sink mode register
    KeepSourceOui,     // the OUI read back after the driver's boot, and re-sent
    Advice,            // a failed run's closing advice
    Verify,            // the boot wait and one more identification
    HistoryRecord,     // the run's record in the history
};

struct PipelineStepRow {
    PipelineStep step;
    const char* name;    // as the docs list it
    const char* reason;  // why this tool takes it
    bool dialog;
    bool singleRun;
    bool stationChip;
};
extern const PipelineStepRow kPipelineSteps[7];

bool Takes(FrontEnd frontEnd, PipelineStep step);
// The engine's share of a front end's steps.
IspEngine::OwnSteps EngineStepsOf(FrontEnd frontEnd);
// The table as docs/using.md and docs/windows.md show it, one row a line.
std::string PipelineTableMarkdown();

}  // namespace sorv
