#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend_set.h"
#include "app/chip_session.h"
#include "app/log_file.h"
#include "app/port_locks.h"
#include "app/settings.h"
#include "cli/output/console.h"
#include "cli/output/trace_buffer.h"
#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/replay/gfx_lib_replay.h"
#include "gfx/tracing_gfx.h"
#include "platform/process_lock.h"
#include "platform/virtual_clock.h"
#include "simknobs/sim_handle.h"

namespace sorv::cli {

// Options every verb shares.
struct CommonOptions {
    std::string verb;
    std::string config;
    std::string vendor;
    std::string sim;
    std::string trace;
    std::string log;
    std::string probe;
    std::string port;
    std::string replay;  // a trace to serve instead of a backend
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    bool all = false;  // update --all: every chip; --trace names a folder
};

// What one backend's start and scan of every port found.
struct BackendScan {
    GfxVendor selector;
    std::string name;
    bool started = false;
    std::wstring error{};   // why it did not start
    std::wstring vendor{};  // as it names itself
    std::wstring adapter{};
    std::wstring lines{};           // one per port examined
    std::vector<uint32_t> ports{};  // where a chip answered
};

// One chip of a station: the backend it is behind and its port there.
struct StationChip {
    GfxVendor selector;
    std::string lockName;  // the backend's name in lock files
    std::string name;      // its name in the table, trace files and history
    uint32_t port;
    std::string portName{};  // a Linux connector ("card0-DP-1"), else empty
};

// A lock's outcome as the exit status: 0, 6 (busy) or 5.
int LockCode(PortLocks::Result result);
// A path given on the command line, as the program's wide text.
std::wstring ArgPath(const std::string& arg);
// Text or a path for the terminal, the log's errors and JSON.
std::string Narrow(const std::wstring& text);
// A path or word the user gave, quoted in a one-line message: control
// characters as \xNN too, so a name cannot end the line or move the cursor.
std::string PathText(const std::wstring& path);
// A system text up to its first line end, for one-line errors.
std::wstring FirstLine(const std::wstring& text);
// A reader's message as one error: its text, then the reason after it.
std::string ReaderProblem(const std::wstring& message);

// What a chip verb works with: settings, log, clock, the backends and the
// engine.
class Context {
  public:
    Context(const CommonOptions& options, Console& console);

    // Settings, the locks on the backends, the log and the trace, the
    // backends; 0, or the exit status with the error said and logged.
    // inputArgs are the verb's own input files (never to be overwritten).
    int Start(const std::vector<std::string>& inputArgs);
    // Picks the backend and scans for the chip, then holds the port the chip
    // was found on and only then writes the log and the trace; 0, or the
    // exit status with the error said (another run on that port: 6).
    int SelectAdapter(std::wstring& report, AdapterResult& result);
    // Says an error, writes it to the log too, and returns code.
    int Fail(int code, const std::string& error);
    // Appends to the log (held until the log is opened); the first failure is
    // warned about once.
    void Log(std::wstring_view text);
    void NoteLogWrite(bool ok);
    // Writes the trace file's remaining lines and how the run ended; false
    // if it could not be written.
    bool FinishTrace(int exitCode);
    // Writes what was traced so far: a run's thread only records it.
    void WriteTrace();
    // A replay's outcome said and logged; false if the run left the
    // recording or ended otherwise than the recorded run.
    bool FinishReplay(int exitCode);

    // A station: every chip each selected backend reaches (the scans'
    // report goes to the log), a backend instance of its own for each, and
    // the lock on its port. Then OpenOutputs writes the log.
    std::vector<StationChip> FindStationChips(std::wstring& report);
    // "sim port 1": the backend and port of the chip this run drives, as a
    // station labels its chips.
    std::string ChipPortName() const;
    // Why no chip was found, for info and update: with --port, the ports
    // there are, so a wrong one is seen at once.
    std::string NoChipError() const;
    // What a backend calls one of its ports (a Linux connector), or empty.
    std::string PortNameOf(GfxVendor selector, uint32_t which) const;
    // Every selected backend started and every port of it scanned.
    std::vector<BackendScan> ScanEveryBackend();
    std::shared_ptr<GfxLib> NewBackend(GfxVendor selector);
    // The backend this run selects from, traced if asked.
    GfxLib* Backend(GfxVendor selector);
    // A station's chip, or one of a walk over every chip: its own session.
    int HoldPort(const StationChip& chip, std::string& error);
    // The session of a chip HoldPort took, or null.
    ChipSession* SessionOf(const StationChip& chip);
    // The session of the chip this run drives: every transfer to it goes
    // through one.
    ChipSession& Session() { return session_; }
    // What this verb does with a chip: reads alone, or requests too.
    ChipAccess VerbAccess() const;
    void OpenOutputs();
    bool Emulated() const { return emulated_; }
    bool Replaying() const { return replay_ != nullptr; }
    int32_t ProbeMode() const { return probeMode_; }
    const std::wstring& LogPath() const { return logPath_; }
    // True once this run has written its log.
    bool LogOpened() const { return logOpen_; }
    const std::wstring& TracePath() const { return tracePath_; }
#ifndef _WIN32
    // The kernel the Linux backend talks to: the running one, or its emulation.
    linuxdrm::KernelIo& Kernel() {
        return backends_->Kernel();
    }
    // On the Linux backend, says (console and log) what else drives the
    // AUX channels: a running fwupd.
    void WarnOfOtherAuxUsers(GfxVendor backend);
#endif
    // The files an output may never be: the inputs, the log and the trace.
    const std::vector<std::wstring>& TakenFiles() const {
        return taken_;
    }

    const CommonOptions& options;
    Console& console;
    Settings settings;
    std::wstring settingsPath;  // the file read, if any
    IspEngine engine;
    std::unique_ptr<LogFile> log;
    Clock* clock = nullptr;
    GfxLib* active = nullptr;             // the backend the selection left, traced if asked
    GfxVendor activeSelector = GFX_AUTO;  // which backend that is
    uint32_t port = 0;

  private:
    int ParseBackendOptions();
    int LoadReplay(std::vector<std::wstring>& inputs);
    int LoadSettingsFile();
    int ParsePortOption();
    int MoveToRequestedPort(std::wstring& report);
    int UseSimulatedChipSetting(const std::wstring& settingsFile);
    int ClaimOutputs(const std::vector<std::wstring>& inputs);
    void OpenLog();
    // Says where a simulated chip came from, then logs the report.
    void LogScanReport(std::wstring& report);
    int SetUpBackends();
    // A port named on the command line is held before the scan's first
    // probe: a chip in another run's hands sees no transfer of this one.
    int HoldNamedPort();
    // The simulator named without a port probes its ports in turn until a
    // chip answers: each it may reach is held before the first probe, and
    // let go once the chip found is held (scanLocks_).
    int HoldSimulatorPorts();
    // Opens a session on a chip and, on Linux, keeps the GPUs awake for it.
    int OpenSession(ChipSession& session, GfxVendor selector, const std::string& lockName,
                    uint32_t port, std::string& error);

    simknobs::SimHandle simSetup_;
    bool emulated_ = false;         // --sim: the backend runs over an emulated driver
    std::wstring simFromSettings_;  // the settings' SimulatedChip, when it is used
    std::optional<GfxVendor> selector_;
    int32_t probeMode_ = PROBE_BRANCH_ID;
    std::string connector_;                  // --port naming a Linux connector
    std::optional<uint32_t> requestedPort_;  // --port as an id
    VirtualClock virtualClock_{RealClock().LocalNow()};
    std::unique_ptr<BackendSet> backends_;
    std::unique_ptr<GfxLibReplay> replay_;
    std::string replayEndsEarly_;  // what a cut-short trace's replay says
    std::vector<GfxCandidate> candidates_;
    std::vector<std::unique_ptr<TracingGfx>> tracers_;
    std::wstring logPath_;
    std::vector<std::wstring> taken_;
    std::wstring tracePath_;
    ProcessLock logLock_;
    ProcessLock traceLock_;
    PortLocks portLocks_;
    ChipSession session_;
    PortLocks scanLocks_;
    bool backendAlone_ = false;  // held alone: no other run reaches any of its ports
    std::vector<std::pair<StationChip, std::unique_ptr<ChipSession>>> chipSessions_;
    std::string holder_;    // who holds the locks, for another run's error
    bool logOpen_ = false;  // the log is written, not held back
    bool traceOpen_ = false;
    std::wstring pendingLog_;   // log texts until then
    TraceBuffer traceRecords_;  // traced, not yet written
    bool traceFailed_ = false;
    bool logWarned_ = false;
};

}  // namespace sorv::cli
