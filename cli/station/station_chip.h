#pragma once
// One chip of a station (update --all): its run, on a worker thread of its
// own, and how the station shows it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/backend_table.h"
#include "app/log_file.h"
#include "cli/context/context.h"
#include "cli/output/trace_buffer.h"
#include "cli/station/lock_group.h"
#include "cli/update/link_report.h"
#include "cli/update/update_steps.h"
#include "engine/chip_info.h"
#include "engine/isp_engine.h"
#include "gfx/tracing_gfx.h"
#include "images/package_manifest.h"
#include "platform/process_lock.h"

namespace sorv::cli {

// The columns the full progress line needs.
inline constexpr size_t kWideProgress = 110;

// How a chip's run ended, as the table, the JSON and the history say it.
enum class Outcome { NotStarted, Completed, Current, Failed, Mismatch };
inline constexpr const char* kOutcomeNames[] = {"not started", "completed", "already current",
                                                "failed", "not verified"};

// The vendors' libraries say nothing about calls from several threads: their
// chips are updated one at a time unless --jobs says otherwise.
inline bool RunsAlone(GfxVendor v) {
    return RowOf(v).oneLibraryLock;
}

// One chip's run: its own backend instance, engine, trace and results. The
// worker writes the results; the station reads them once `ended` is set.
struct ChipRun {
    StationChip chip;
    std::string label;  // "sim port 2", in front of its lines
    // Shared only for its deleter: the interface's destructor is not public.
    std::shared_ptr<GfxLib> backend;
    // The chip's session, which the station holds from before the scan's
    // end to its own end.
    ChipSession* session = nullptr;
    std::unique_ptr<TracingGfx> tracer;
    std::wstring tracePath;
    ProcessLock traceLock;
    TraceBuffer traceRecords;
    bool traceFailed = false;
    // Its own log beside the station's, in a single run's format.
    std::wstring logPath;
    ProcessLock logLock;
    std::unique_ptr<LogFile> log;
    bool logFailed = false;
    std::wstring errorLine;  // the run's error line, whole
    // What the event stream has said of it.
    bool endSaid = false;
    int exitStatus = 0;  // as its end was said, and as its trace ends
    double progressAt = 0;
    uint32_t progressSent = 0;
    // Seconds in which its bytes moved, for its own time left.
    double sendingSeconds = 0;
    double progressSeenAt = 0;
    uint32_t progressSeenSent = 0;
    IspEngine engine;
    std::thread worker;
    int processor = -1;  // the one its thread is kept on, set before it starts
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::string step;          // the last message, for the progress line
    std::wstring consoleLine;  // its messages since the last line end

    LocalTime startedAt{};
    LocalTime endedAt{};  // set before `ended`
    // Set once `before` is written, which is then never written again: the
    // progress line reads both while the run goes on.
    std::atomic<bool> chipRead{false};
    ChipInfo before{};
    uint8_t sinkBefore = 0;
    bool cmdbRead = false;  // read on the worker, taken once it has ended
    Outcome outcome = Outcome::NotStarted;
    std::string error;
    nlohmann::json errorJson;
    // The run's messages as a single run shows them, and its closing advice.
    std::vector<std::string> messages;
    std::vector<std::string> advice;
    Verification verified;
    int64_t durationMs = 0;

    // The link check, when asked: the worker writes the report and its
    // lines, then sets linkChecked; the station reads them after that. They
    // are kept apart from the engine's messages, which its run starts afresh.
    bool linkCheckOn = false;
    std::optional<LinkReport> link;
    std::vector<std::wstring> linkMessages;
    LocalTime linkCheckedAt{};  // when they were said
    // For the time left: the worker's until linkChecked, then the station's,
    // which brings it up to date when a chip joins this one's lock; the
    // rate seen then counts from that moment (rateFrom...).
    double predictedSecondsPerByte = 0;
    uint32_t predictedBytes = 0;
    uint32_t rateFromSent = 0;
    double rateFromSeconds = 0;
    std::atomic<bool> linkChecked{false};
    bool linkMessagesTaken = false;  // the station's side
    // The chips beside it on its driver library's lock, when it has one.
    LockGroup* lockGroup = nullptr;
    // Left unstarted because the package is not for this chip.
    bool refusedByPackage = false;
    std::string packageNote;  // --allow-older let an older package through

    GfxLib& Gfx() { return tracer ? static_cast<GfxLib&>(*tracer) : *backend; }
};

struct Images {
    LoadedImage fw;
    LoadedImage driver;
    // From a package: each chip is held to its manifest before anything is
    // written (package_step.h).
    const Manifest* manifest = nullptr;
    bool allowOlder = false;
};

// The worker: find the chip again on this instance, read it (reads only: a
// current chip is never written to), then update it unless it is current.
void UpdateOneChip(ChipRun& run, const Images& images, bool skipCurrent, Clock& clock,
                   int32_t probeMode);
// Left unstarted because its link check found the link poor.
inline bool RefusedByLink(const ChipRun& run) {
    return run.outcome == Outcome::NotStarted && run.linkChecked && run.link->Poor();
}
inline bool RefusedByPackage(const ChipRun& run) {
    return run.outcome == Outcome::NotStarted && run.refusedByPackage;
}
// The exit status a single run of this chip would have had: what its
// trace's end record says. `stoppedBy`: the signal that stopped the station.
int ChipExitCode(const ChipRun& run, int stoppedBy);
// "Sorv_5100 v1.002.003", "Sorv_5100 iROM", or "-" before the chip was read.
std::string ChipText(const ChipRun& run);
// A running chip's prediction brought up to date by a chip that joined its
// driver library's lock (the station's side): the time left follows the
// rest of its sending time over the bytes it still sends, and the rate seen
// counts from now.
void TakePrediction(ChipRun& run, const UpdatePrediction& p);
std::string ProgressLine(const ChipRun& run, size_t columns);
// Why it did not complete, as the table and its end event say it.
std::string ChipErrorText(const ChipRun& run);
inline constexpr char kNotStartedError[] = "stopped before this chip was started";
// The chip's log beside the station's: "SorvISP_GUI.log" -> "SorvISP_GUI-sim-port2.log".
std::wstring ChipLogPath(const std::wstring& stationLog, const StationChip& chip);
// The end of the chip's log, as a single run ends its own: the error line,
// the verdict and the Verify line; or what kept the chip from a run.
std::wstring ChipLogEnd(const ChipRun& run);

}  // namespace sorv::cli
