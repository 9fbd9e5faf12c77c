// A run served from a recorded trace: reading it, and saying how it went.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "cli/output/trace_file.h"
#include "platform/utf8.h"

namespace sorv::cli {

// Serves a run from a recorded trace and, when it ends, compares its outcome with the recorded
// one. LoadReplay leaves its result in replay_, which the other methods of Context test to tell a
// replay from a live run. It reads and may set requestedPort_, so --port has to be parsed before
// it and the scan has to come after it. A note about a trace cut short waits in replayEndsEarly_
// until FinishReplay adds it to the summary.
int Context::LoadReplay(std::vector<std::wstring>& inputs) {
    if (options.replay.empty()) return 0;
    const std::wstring path = ArgPath(options.replay);
    // Listed before the file is opened, so a trace that cannot be read still counts among the
    // inputs.
    inputs.push_back(path);
    std::string problem;
    std::unique_ptr<TraceLines> lines = OpenTraceFile(path, problem);
    if (!lines) return Fail(kExitUsage, fmt::format("--replay: '{}' {}", PathText(path), problem));
    std::string error;
    auto trace = ReadTrace(*lines, error);
    if (!trace) return Fail(kExitUsage, fmt::format("--replay: '{}': {}", PathText(path), error));
    if (trace->records == 0) {
        return Fail(kExitUsage,
                    fmt::format("--replay: '{}' holds no records to replay", PathText(path)));
    }
    // A replay serves one recording: the port it was made on, or none asked.
    if (requestedPort_ && *requestedPort_ != trace->port) {
        return Fail(kExitUsage,
                    fmt::format("--replay: '{}' was recorded on port {}; --port {} is another port",
                                PathText(path), trace->port, options.port));
    }
    // Without --port the replay drives the recorded port, moving there after
    // the scan as the recorded run did.
    if (!requestedPort_ && trace->port != 0) requestedPort_ = trace->port;
    // Zero means no line was cut. A cut trace only earns a warning, since the records before the
    // cut can still be served.
    if (trace->cutAtLine != 0) {
        replayEndsEarly_ = fmt::format(
            "the trace ends early: line {} is cut short (the recorded run was stopped while "
            "writing it); the records before it are served",
            trace->cutAtLine);
        console.Warning(fmt::format("--replay: '{}': {}", PathText(path), replayEndsEarly_));
    }
    // Both the trace and its open reader move into the replay, so neither may be used here
    // afterwards.
    replay_ = std::make_unique<GfxLibReplay>(*clock, std::move(*trace), std::move(lines));
    return 0;
}

// True without a replay. With one, it is true only if nothing diverged, every record was served
// and the exit statuses match.
bool Context::FinishReplay(int exitCode) {
    if (!replay_) return true;
    std::string summary = replay_->Summary();
    if (!replayEndsEarly_.empty()) summary += "; " + replayEndsEarly_;
    const auto recorded = replay_->RecordedExit();
    // A recorded 0 against a 0 now matches; with no recorded status this stays false, so such a
    // replay cannot pass.
    bool sameEnd = recorded && *recorded == exitCode;
    if (replay_->EndLine() == 0) {
        summary += fmt::format(
            "; the trace has no end record, so how the recorded run ended cannot be compared "
            "(record the run again with --trace and let it end)");
    } else if (!recorded) {
        summary += fmt::format(
            "; line {} is an end record without an exit status, so how the recorded run ended "
            "cannot be compared (record the run again with --trace)",
            replay_->EndLine());
    } else if (!sameEnd) {
        summary += fmt::format("; the recorded run ended with exit status {}, this one with {}",
                               *recorded, exitCode);
    }
    Log(FromUtf8(summary) + L"\r\n");
    if (!replay_->Diverged() && replay_->AllServed() && sameEnd) {
        console.Text(FromUtf8(summary) + L"\r\n");
        return true;
    }
    console.Error(summary);
    return false;
}

}  // namespace sorv::cli
