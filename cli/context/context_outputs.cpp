// The log and the trace: claimed before, written only once every lock is held.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "cli/output/output_files.h"
#include "platform/utf8.h"

namespace sorv::cli {

int Context::ClaimOutputs(const std::vector<std::wstring>& inputs) {
    logPath_ = options.log.empty() ? DefaultLogPath() : ArgPath(options.log);
    std::string error;
    // A report on the station only reads the log: it must not clear it.
    if (options.verb != "diagnose") {
        if (options.log.empty() && !MakeDefaultLogFolder(logPath_, error))
            return Fail(kExitFile, error);
        if (const int code = ClaimOutput(OutputKind::Log, logPath_, inputs, logLock_, error))
            return Fail(code, error);
        // Written through the locked handle: the file this run holds, even if
        // its name is removed and made again meanwhile.
        log = std::make_unique<LogFile>(
            logPath_, [this](std::string_view bytes) { return logLock_.Append(bytes); });
    }
    taken_ = inputs;
    taken_.push_back(logPath_);
    // A station's traces, one per port, are claimed by the station.
    if (!options.trace.empty() && !options.all) {
        tracePath_ = ArgPath(options.trace);
        if (const int code = ClaimOutput(OutputKind::Trace, tracePath_, taken_, traceLock_, error))
            return Fail(code, error);
        taken_.push_back(tracePath_);
    }
    return 0;
}

void Context::OpenLog() {
    logOpen_ = true;
    // Only an update starts the log afresh: a scan after a failed update
    // must leave that run's log for whoever looks into it.
    if (options.verb == "update" && !settings.keepLogFile && !logLock_.Rewrite("")) {
        console.Warning(
            fmt::format("log file '{}' cannot be cleared; appending to it", PathText(logPath_)));
    }
    NoteLogWrite(log->WriteLogHeader(*clock));
    Log(pendingLog_);
    pendingLog_.clear();
}

void Context::OpenOutputs() {
    if (!logOpen_ && log) OpenLog();
    traceOpen_ = !tracePath_.empty();
    // The port the run drove, which a replay must drive too (a vendor's
    // scan keeps the first chip; --port then moved the run on).
    if (traceOpen_ && !traceLock_.Rewrite(TraceHeaderLine(NameOf(*selector_), port, connector_)))
        traceFailed_ = true;
    WriteTrace();
}

void Context::WriteTrace() {
    // Until the outputs are open the records wait.
    if (!traceOpen_) return;
    const std::string lines = traceRecords_.TakeLines();
    if (!traceFailed_ && !lines.empty()) traceFailed_ = !traceLock_.Append(lines);
}

bool Context::FinishTrace(int exitCode) {
    // A trace never opened (the run was refused) is left as it was.
    if (!traceOpen_) return true;
    WriteTrace();
    if (!traceFailed_) traceFailed_ = !traceLock_.Append(TraceEndLine(exitCode));
    if (traceFailed_) {
        console.Error(fmt::format("--trace: writing '{}' failed", PathText(tracePath_)));
        return false;
    }
    return true;
}

}  // namespace sorv::cli
