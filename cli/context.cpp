/*
 * Takes a run from its parsed options to a chosen graphics backend, and at the end settles its
 * log, trace and replay. Start fixes options, settings, clock, replay, output files and backend
 * locks in that order, then builds the candidates that SelectAdapter and ScanEveryBackend work on.
 * The setup steps return 0 to go on, or an exit code whose error Fail has already printed. Log
 * text and trace records wait in memory until their files are opened, which happens once a port is
 * settled or, for the log, as soon as Fail needs it.
 */
#include "cli/context.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>

#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/trace_file.h"
#include "gfx/chip_ports.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/profile_reader.h"
#include "platform/utf8.h"
#include "simknobs/dotted_number.h"

namespace sorv::cli {
namespace {

// The DDC/CI address of a display device, where the chip answers the probe.
constexpr uint8_t kProbeDdcAddress = 0x6E;

constexpr wchar_t kSettingsFileName[] = L"Config.ini";

}  // namespace

int LockCode(PortLocks::Result result) {
    switch (result) {
        case PortLocks::Result::Held:
            // Callers use the result as a condition, so kExitOk has to be zero for a held lock to
            // let them go on.
            return kExitOk;
        case PortLocks::Result::Busy:
            return kExitBusy;
        case PortLocks::Result::Failed:
            break;
    }
    return kExitFile;
}

std::wstring ArgPath(const std::string& arg) {
    return PathFromArg(arg);
}

std::string Narrow(const std::wstring& text) {
    return DisplayText(text);
}

std::wstring FirstLine(const std::wstring& text) {
    // Without a carriage return find gives npos, and substr then returns the whole text.
    return text.substr(0, text.find(L'\r'));
}

std::string ReaderProblem(const std::wstring& message) {
    std::string out = Narrow(FirstLine(message));
    const size_t next = message.find(L"\r\n");
    // Keeps at most two lines: "A\r\nB\r\nC" becomes "A", then an indented "B", while "A\r\n" has
    // nothing after the break and stays "A".
    if (next != std::wstring::npos && next + 2 < message.size()) {
        out += "\n  " + Narrow(FirstLine(message.substr(next + 2)));
    }
    return out;
}

Context::Context(const CommonOptions& opts, Console& out) : options(opts), console(out) {}

int Context::Fail(int code, const std::string& error) {
    console.Error(error);
    // A log this run holds keeps the error, even before the run got far.
    if (log && !logOpen_) OpenLog();
    // There is no log before ClaimOutputs has locked its file, nor under diagnose; such errors
    // reach the console only.
    if (log) Log(FromUtf8("Error: " + error + "\r\n"));
    return code;
}

void Context::Log(std::wstring_view text) {
    if (!logOpen_) {
        pendingLog_ += text;
        return;
    }
    // log is used without a null test here: logOpen_ is set by OpenLog, and both of its callers
    // check log first.
    NoteLogWrite(log->AppendLog(text));
}

void Context::NoteLogWrite(bool ok) {
    // One warning covers the whole run; later failed writes pass silently.
    if (ok || logWarned_) return;
    logWarned_ = true;
    console.Warning(fmt::format("writing the log file '{}' failed; the run goes on without it",
                                Narrow(log->Path())));
}

int Context::Start(const std::vector<std::string>& inputArgs) {
    // Runs before the settings are read, because the vendor in the settings file counts only while
    // selector_ is still unset.
    if (const int code = ParseBackendOptions()) return code;
    if (const int code = LoadSettingsFile()) return code;
    // Collects the paths this run reads, for ClaimOutput to be given along with each output path.
    // The first two come from the settings, so the file has to be loaded by now.
    std::vector<std::wstring> inputs{settings.fwFilePath, settings.driverFilePath};
    if (!options.config.empty()) inputs.push_back(ArgPath(options.config));
    for (const std::string& arg : inputArgs)
        inputs.push_back(ArgPath(arg));
    // A replay waits for nothing: its time is the recording's.
    clock = (emulated_ && simSetup_.virtualClock) || !options.replay.empty()
                ? static_cast<Clock*>(&virtualClock_)
                : &RealClock();
    // Needs the clock chosen above, which the replay is built on, and has to precede ClaimOutputs
    // because it adds the trace being replayed to the inputs.
    if (const int code = LoadReplay(inputs)) return code;
    engine.clock = clock;
    if (const int code = ClaimOutputs(inputs)) return code;

    // Nothing touches a chip that another run is working on.
    holder_ = fmt::format("sorvisp {}, pid {}", options.verb, CurrentProcessId());
    std::string error;
    // A station's run holds its backends alone: it drives every port.
    const bool anyPort = options.all || (*selector_ != GFX_SIMULATOR && settings.portSetting == 0 &&
                                         connector_.empty());
    // A replay reaches no device: it holds no lock.
    if (!replay_) {
        // Taken before SetUpBackends creates any backend. The lock on a single port follows in
        // SelectAdapter, once the scan has told which port it is.
        if (const int code = LockCode(portLocks_.TakeBackends(BackendLocks(*selector_, emulated_),
                                                              anyPort, holder_, error)))
            return Fail(code, error);
    }
    return SetUpBackends();
}

int Context::LoadReplay(std::vector<std::wstring>& inputs) {
    if (options.replay.empty()) return 0;
    const std::wstring path = ArgPath(options.replay);
    inputs.push_back(path);
    std::string problem;
    const std::optional<std::string> bytes = ReadTraceFile(path, problem);
    if (!bytes) return Fail(kExitUsage, fmt::format("--replay: '{}' {}", Narrow(path), problem));
    std::string error;
    auto trace = ReadTrace(*bytes, error);
    if (!trace) return Fail(kExitUsage, fmt::format("--replay: '{}': {}", Narrow(path), error));
    if (trace->records.empty()) {
        return Fail(kExitUsage, fmt::format("--replay: '{}' holds no records to replay",
                                            Narrow(path)));
    }
    // A replay serves one recording: the port it was made on, or none asked.
    if (requestedPort_ && *requestedPort_ != trace->port) {
        // requestedPort_ was set by ParsePortOption while the settings loaded. A connector name
        // leaves it unset, so that form of --port is not compared here.
        return Fail(kExitUsage,
                    fmt::format("--replay: '{}' was recorded on port {}; --port {} is another port",
                                Narrow(path), trace->port, options.port));
    }
    // Zero means the trace is whole. The note is kept in replayEndsEarly_, since the trace itself
    // is moved away below and FinishReplay repeats it in the summary.
    if (trace->cutAtLine != 0) {
        replayEndsEarly_ = fmt::format(
            "the trace ends early: line {} is cut short (the recorded run was stopped while "
            "writing it); the records before it are served",
            trace->cutAtLine);
        console.Warning(fmt::format("--replay: '{}': {}", Narrow(path), replayEndsEarly_));
    }
    replay_ = std::make_unique<GfxLibReplay>(*clock, std::move(*trace));
    return 0;
}

bool Context::FinishReplay(int exitCode) {
    if (!replay_) return true;
    std::string summary = replay_->Summary();
    if (!replayEndsEarly_.empty()) summary += "; " + replayEndsEarly_;
    const auto recorded = replay_->RecordedExit();
    // A recording without an exit status counts as agreeing. With a recorded 0 and an exit code of
    // 3 the ends differ, and the replay fails even if every record was served.
    const bool sameEnd = !recorded || *recorded == exitCode;
    if (!sameEnd) {
        summary += fmt::format("; the recorded run ended with exit status {}, this one with {}",
                               *recorded, exitCode);
    }
    Log(FromUtf8(summary) + L"\r\n");
    if (!replay_->Diverged() && replay_->AllServed() && sameEnd) {
        console.Text(FromUtf8(summary) + L"\r\n");
        return true;
    }
    // Error is called directly, not Fail: the summary is in the log already, and Fail would write
    // it there a second time.
    console.Error(summary);
    return false;
}

int Context::ParseBackendOptions() {
    if (!options.vendor.empty()) {
        for (const GfxVendor v : {GFX_AUTO, GFX_NVIDIA, GFX_AMD, GFX_INTEL, GFX_INTEL_IGCL,
                                  GFX_SIMULATOR, GFX_LINUX, GFX_REPLAY}) {
            // Names match exactly as NameOf spells them, so a backend added to this loop also
            // needs its name in the message below.
            if (options.vendor == NameOf(v)) selector_ = v;
        }
        if (!selector_) {
            return Fail(kExitUsage,
                        fmt::format("--vendor: unknown backend '{}' (auto, nvidia, amd, intel, "
                                    "intel-igcl, sim, linux, replay)",
                                    options.vendor));
        }
    } else if (!options.replay.empty()) {
        // Reached only without --vendor. --replay goes ahead of --sim, and giving both is refused
        // further down.
        selector_ = GFX_REPLAY;
    } else if (!options.sim.empty()) {
        selector_ = GFX_SIMULATOR;
    }
    // An empty selector_ compares unequal, so leaving out all three options counts as no replay.
    const bool replay = selector_ == GFX_REPLAY;
    // Catches both halves of the pair: the replay backend without a trace, and a trace with some
    // other backend named.
    if (replay != !options.replay.empty()) {
        return Fail(kExitUsage, replay ? "--vendor replay needs --replay TRACE.jsonl"
                                       : "--replay goes with --vendor replay");
    }
    if (replay && (!options.sim.empty() || options.all)) {
        return Fail(kExitUsage, fmt::format("--replay serves one recorded run; it takes no {}",
                                            options.all ? "--all" : "--sim"));
    }
    if (options.probe == "ddc") {
        probeMode_ = PROBE_DDC;
    } else if (!options.probe.empty() && options.probe != "branch") {
        // An empty --probe and "branch" both leave probeMode_ at its initial value.
        return Fail(kExitUsage,
                    fmt::format("--probe: unknown probe '{}' (branch, ddc)", options.probe));
    }
    std::string error;
    if (!simknobs::ParseSimKnobs(options.sim, simSetup_, error)) return Fail(kExitUsage, error);
    return 0;
}

int Context::LoadSettingsFile() {
    // Read once, and only a regular file of a sane size: a FIFO would block.
    const bool named = !options.config.empty();
    std::wstring path;
    if (named) {
        path = ArgPath(options.config);
    } else if (const auto exe = ExecutablePath()) {
        path = FolderOf(*exe) + kSettingsFileName;
    }
    // Stands only if no path could be formed. Otherwise FileKindProblem replaces it, and from
    // there on an empty problem means the file is good so far.
    std::wstring problem = L"cannot be found: the program's folder is unknown";
    std::optional<std::string> bytes;
    if (!path.empty()) {
        const FileInfo info = InspectPath(path);
        problem = FileKindProblem(info);
        if (info.kind == FileKind::Regular && info.size > kMaxProfileFileSize) {
            problem = fmt::format(L"is larger than {} bytes", kMaxProfileFileSize);
        }
        // Assigns and tests in one step: if problem is still empty after this, bytes holds the
        // contents, which the dereference below relies on.
        if (problem.empty() && !(bytes = ReadWholeFile(path, kMaxProfileFileSize))) {
            problem = L"cannot be read";
        }
    }
    std::wstring message;
    // Set before the section is looked for, so a readable file that lacks [Firmware Update] is
    // still recorded as the settings path.
    if (problem.empty()) settingsPath = path;
    if (problem.empty() && !sorv::LoadSettingsFile(path, FolderOf(path), *ProfileSnapshot(*bytes),
                                                   settings, engine, message)) {
        problem = L"has no [Firmware Update] section";
    }
    if (!problem.empty()) {
        const std::string text =
            fmt::format("settings file '{}' {}", Narrow(path.empty() ? kSettingsFileName : path),
                        Narrow(problem));
        if (named) return Fail(kExitUsage, text);
        console.Warning(text + " (using defaults)");
    }
    // From here on selector_ holds a value, and the later steps dereference it without a check.
    if (!selector_) selector_ = settings.vendor;
    // Emulated drivers are only ever used when named: by --sim, or by the
    // dialog's SimulatedChip setting, which a run from the same settings
    // must honour rather than reach a real chip.
    emulated_ = !options.sim.empty();
    // --sim on the command line wins; the setting is then not even parsed.
    if (!emulated_ && !settings.simulatedChip.empty()) {
        if (const int code = UseSimulatedChipSetting(path)) return code;
    }
    if (emulated_ && *selector_ == GFX_AUTO) {
        return Fail(kExitUsage,
                    "--sim: auto selection never takes an emulated driver (use "
                    "--vendor sim, nvidia, amd, intel, intel-igcl or linux)");
    }
#ifdef _WIN32
    if (emulated_ && *selector_ == GFX_LINUX) {
        return Fail(kExitUsage, "--sim: there is no linux backend on Windows");
    }
#endif
    // Comes last because it checks connector names against the final selector_ and overrides the
    // port that the settings file gave.
    return ParsePortOption();
}

int Context::UseSimulatedChipSetting(const std::wstring& settingsFile) {
    std::string error;
    // Fills the same simSetup_ that --sim would. The caller gets here only without --sim, so knobs
    // from the two sources do not mix.
    if (!simknobs::ParseSimKnobs(ToUtf8(settings.simulatedChip), simSetup_, error,
                                 "SimulatedChip")) {
        return Fail(kExitUsage, fmt::format("settings file '{}': {}", Narrow(settingsFile), error));
    }
    emulated_ = true;
    // Kept for LogScanReport, which puts it at the head of the scan report.
    simFromSettings_ = settings.simulatedChip;
    // As in the dialog: with no vendor named, the simulator stands in.
    if (options.vendor.empty() || *selector_ == GFX_AUTO) selector_ = GFX_SIMULATOR;
#ifdef _WIN32
    // Only an explicit --vendor linux can still be selected here, as the line above replaced a
    // choice that came from the settings.
    if (*selector_ == GFX_LINUX) {
        return Fail(kExitUsage, "SimulatedChip: there is no linux backend on Windows");
    }
#endif
    console.Warning(
        fmt::format("settings file '{}' sets SimulatedChip: this run uses a "
                    "simulated chip, not a real one",
                    Narrow(settingsFile)));
    return 0;
}

int Context::ParsePortOption() {
    if (options.port.empty()) return 0;
    // The id a scan prints: a port number, or a 32-bit display id. Backends
    // whose scan takes a port setting are held to it; the others are moved
    // to it once the scan has run.
    if (const auto n = simknobs::ParseNumber(options.port, 0xFFFFFFFF)) {
        requestedPort_ = static_cast<uint32_t>(*n);
        // portSetting has 16 bits. Port 3 goes into both fields; 0x80061081 does not fit, so the
        // scan runs with 0 and SelectAdapter moves to requestedPort_ afterwards.
        settings.portSetting = *n <= 0xFFFF ? static_cast<uint16_t>(*n) : 0;
        return 0;
    }
#ifndef _WIN32
    // A connector name is taken only where the Linux backend can be used. It goes into connector_,
    // which SetUpBackends passes on, and requestedPort_ stays empty.
    if (!GfxLibLinux::DpConnectorType(options.port).empty() &&
        (*selector_ == GFX_LINUX || *selector_ == GFX_AUTO)) {
        connector_ = options.port;
        settings.portSetting = 0;
        return 0;
    }
#endif
    return Fail(kExitUsage, fmt::format("--port: '{}' is neither a port id as a scan prints it "
                                        "(0 to 0xFFFFFFFF, decimal or 0x-hexadecimal) nor a "
                                        "Linux DP connector "
                                        "such as card0-DP-1 (with --vendor linux)",
                                        options.port));
}

int Context::ClaimOutputs(const std::vector<std::wstring>& inputs) {
    logPath_ = options.log.empty() ? std::wstring(kLogFileName) : ArgPath(options.log);
    std::string error;
    // A report on the station only reads the log: it must not clear it.
    if (options.verb != "diagnose") {
        // The log is claimed first, so that a later failure, such as a trace that cannot be
        // claimed, can already be written to it.
        if (const int code = ClaimOutput(OutputKind::Log, logPath_, inputs, logLock_, error))
            return Fail(code, error);
        // Written through the locked handle: the file this run holds, even if
        // its name is removed and made again meanwhile.
        log = std::make_unique<LogFile>(
            logPath_, [this](std::string_view bytes) { return logLock_.Append(bytes); });
    }
    // The log joins the inputs, so the claim on the trace is made against both. Under diagnose the
    // log is listed here although it was not claimed.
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
    // Has to be set before the calls to Log below: while it is false, Log would append pendingLog_
    // to itself instead of writing it to the file.
    logOpen_ = true;
    if (!settings.keepLogFile && !logLock_.Rewrite("")) {
        console.Warning(
            fmt::format("log file '{}' cannot be cleared; appending to it", Narrow(logPath_)));
    }
    // The header goes out ahead of the held text, so the log reads in order even though that text
    // was produced earlier.
    NoteLogWrite(log->WriteLogHeader(*clock));
    Log(pendingLog_);
    pendingLog_.clear();
}

void Context::OpenOutputs() {
    // Fail may have opened the log already, and a second opening would clear it again unless
    // keepLogFile is set.
    if (!logOpen_ && log) OpenLog();
    traceOpen_ = !tracePath_.empty();
    // Replaces the file's old contents with the header line. A failure here only sets
    // traceFailed_: the run goes on, and FinishTrace reports it.
    if (traceOpen_ &&
        !traceLock_.Rewrite(TraceHeaderLine(NameOf(*selector_), settings.portSetting, connector_)))
        traceFailed_ = true;
    WriteTrace();
}

void Context::WriteTrace() {
    // Until the outputs are open the records wait.
    if (!traceOpen_) return;
    const std::string lines = traceRecords_.TakeLines();
    // After one failed write nothing more is appended, so the file does not carry on beyond a gap.
    if (!traceFailed_ && !lines.empty()) traceFailed_ = !traceLock_.Append(lines);
}

int Context::SetUpBackends() {
    // The simulator backend is the simulated chip, --sim given or not.
    const bool simulated = emulated_ || *selector_ == GFX_SIMULATOR;
    // The knobs are passed only for a simulated chip; a null pointer goes with real drivers.
    backends_ = std::make_unique<BackendSet>(*clock, *selector_, simulated ? &simSetup_ : nullptr);
    candidates_ = backends_->Candidates();
    if (simulated) {
        // Returns on the first pass, so only the first unused knob is named; an empty list falls
        // through. A p3. knob where there are two chips ends up here with k = 3.
        for (const uint32_t k : backends_->UnusedPortKnobs(simSetup_)) {
            return Fail(kExitUsage,
                        fmt::format("--sim: p{}. is for chip {}, and {} has no chip {} (pK. "
                                    "counts the chips from 1)",
                                    k, k,
                                    *selector_ == GFX_SIMULATOR
                                        ? std::string("the simulator")
                                        : fmt::format("the emulated {} driver", NameOf(*selector_)),
                                    k));
        }
    }
    // The candidate only borrows the pointer; replay_ owns the backend. Added before the loop
    // below, so a replay can be traced as well.
    if (replay_) candidates_.push_back({GFX_REPLAY, "replay", replay_.get()});
#ifndef _WIN32
    if (!connector_.empty()) backends_->Linux().SetConnectorName(connector_);
#endif
    if (tracePath_.empty()) return 0;
    // Traced from the first probe of the scan on.
    for (GfxCandidate& c : candidates_) {
        // Each tracer wraps the real backend and takes its place in the candidate, while tracers_
        // keeps it alive. The callback captures this, so the Context must not move once tracing is
        // set up.
        tracers_.push_back(std::make_unique<TracingGfx>(
            *c.backend, *clock, c.name, [this](const AuxTrace& t) { traceRecords_.Add(t); }));
        c.backend = tracers_.back().get();
    }
    return 0;
}

void Context::LogScanReport(std::wstring& report) {
    if (!simFromSettings_.empty()) {
        // report is the caller's own string, so the note about the simulated chip shows up there
        // as well as in the log.
        report = fmt::format(L"Simulated chip (SimulatedChip={} in the settings file)\r\n",
                             simFromSettings_) +
                 report;
    }
    Log(report);
    Log(kScanRule);
}

int Context::SelectAdapter(std::wstring& report, AdapterResult& result) {
    port = settings.portSetting;
    GfxLib* selected = nullptr;
    // port goes in as the setting and comes back as the port where the chip was found, which the
    // checks below compare with the one asked for.
    result = InitGraphicsAdapter(candidates_, *selector_, &port, report, selected, probeMode_,
                                 probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0);
    LogScanReport(report);
    active = selected;
    engine.gfx = active;
    activeSelector = *selector_;
    for (const GfxCandidate& c : candidates_) {
        // Replaces a choice such as auto with the backend that was really taken. The pointers
        // compare equal under tracing too, since the scan was given these same candidates.
        if (c.backend == selected) activeSelector = c.selector;
    }
    // Port 0 asks for no particular port, so whatever the scan found is kept.
    if (result == ADAPTER_CONNECTED && requestedPort_ && *requestedPort_ != 0 &&
        *requestedPort_ != port) {
        if (const int code = MoveToRequestedPort(report)) {
            // Cleared together, so that nothing goes on to use a backend on a port the run was
            // refused.
            active = nullptr;
            engine.gfx = nullptr;
            return code;
        }
    }
    // A replay reaches no device: it holds no lock.
    if (result == ADAPTER_CONNECTED && activeSelector != GFX_REPLAY) {
        // The port the chip was found on, whatever port was asked for.
        const GfxVendor chosen = activeSelector;
        std::string error;
        // If another run holds the port, this run ends before OpenOutputs, and an existing trace
        // file keeps its contents.
        if (const int code =
                LockCode(portLocks_.TakePort(LockName(chosen, emulated_), port, holder_, error))) {
            active = nullptr;
            engine.gfx = nullptr;
            return Fail(code, error);
        }
    }
    OpenOutputs();
    // Zero also covers a scan that connected to nothing; the caller has to look at result for
    // that.
    return 0;
}

// The vendors' scans keep the first port where the chip answers, whatever
// port was asked for: --port then moves to the one asked for, where the
// chip must answer too.
int Context::MoveToRequestedPort(std::wstring& report) {
    GfxLib& backend = Untraced(*active);
    std::wstring lines;
    if (ScanChipPort(backend, *active, *requestedPort_, probeMode_,
                     probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, lines)) {
        // Changed only once the chip has answered there; a failed move leaves the port the scan
        // found.
        port = *requestedPort_;
        report += lines;
        // Logged separately because LogScanReport has already written the report as it stood
        // before the move.
        Log(lines);
        return 0;
    }
    std::wstring ignored;
    std::string found;
    // Scans again just to name the ports that would have worked, joined by commas; the text of
    // this second scan is dropped.
    for (const uint32_t p : FindChipPorts(backend, *active, probeMode_,
                                          probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, ignored))
        found += (found.empty() ? "" : ", ") + PortLabel(activeSelector, p);
    return Fail(kExitNoChip, fmt::format("--port: no chip answers on port {} of this backend; "
                                         "the chip answers on: {}",
                                         PortLabel(activeSelector, *requestedPort_),
                                         found.empty() ? "no port" : found));
}

std::vector<BackendScan> Context::ScanEveryBackend() {
    std::vector<BackendScan> scans;
    for (const GfxCandidate& c : candidates_) {
        // A named backend is scanned alone; with auto, only those listed in kAutoScanOrder are.
        if (*selector_ != GFX_AUTO
                ? c.selector != *selector_
                : std::ranges::find(kAutoScanOrder, c.selector) == std::end(kAutoScanOrder))
            continue;
        // A copy, so that switching to a fallback below leaves candidates_ as it is.
        GfxCandidate used = c;
        BackendScan& scan = scans.emplace_back(BackendScan{c.selector, c.name});
        bool started = c.backend->Init() == GFX_OK;
        const auto fallback =
            std::ranges::find(candidates_, FallbackFor(c.selector), &GfxCandidate::selector);
        if (!started && fallback != candidates_.end()) {
            // As a single run does: the path that starts is the one scanned.
            scan.lines = fmt::format(L"    {}: {}; using {}\r\n", c.backend->vendorName,
                                     c.backend->GetErrorText(), FromUtf8(fallback->name));
            // The entry now stands for the fallback, selector and name included, so chips found
            // this way are later locked and opened through the backend that started.
            used = *fallback;
            scan.selector = used.selector;
            scan.name = used.name;
            started = used.backend->Init() == GFX_OK;
        }
        if (!started) {
            // With a fallback tried, this is the fallback's error; the first backend's is already
            // in scan.lines.
            scan.error = used.backend->GetErrorText();
            scan.vendor = used.backend->vendorName;
            continue;
        }
        scan.started = true;
        std::wstring lines;
        scan.ports = FindChipPorts(Untraced(*used.backend), *used.backend, probeMode_,
                                   probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, lines);
        // Appended, since scan.lines may already hold the note about the fallback.
        scan.lines += lines;
        scan.vendor = used.backend->vendorName;
        scan.adapter = used.backend->adapterName;
        // Closed again after its scan, so a caller has to start the backend anew before using the
        // ports returned.
        used.backend->Uninit();
    }
    return scans;
}

std::vector<StationChip> Context::FindStationChips(std::wstring& report) {
    std::vector<StationChip> chips;
    for (const BackendScan& scan : ScanEveryBackend()) {
        if (!scan.started) {
            // A backend that does not start costs one line in the report, and the others are still
            // searched.
            report += fmt::format(L"  {}: {}\r\n", FromUtf8(scan.name), scan.error);
            continue;
        }
        // One chip per answering port: ports 1 and 3 on an emulated nvidia driver give two
        // entries, both labelled nvidia-emulated. The simulator's own name gets no suffix.
        for (const uint32_t found : scan.ports)
            chips.push_back({scan.selector, LockName(scan.selector, emulated_),
                             std::string(NameOf(scan.selector)) +
                                 (emulated_ && scan.selector != GFX_SIMULATOR ? "-emulated" : ""),
                             found});
        report += fmt::format(L"  {} [{}]:\r\n", scan.vendor, scan.adapter) + scan.lines;
    }
    LogScanReport(report);
    return chips;
}

GfxLib* Context::Backend(GfxVendor selector) {
    for (const GfxCandidate& c : candidates_) {
        // With --trace this is the tracing wrapper, not the bare backend. The pointer stays owned
        // by the Context, and null means there is no such candidate.
        if (c.selector == selector) return c.backend;
    }
    return nullptr;
}

std::shared_ptr<GfxLib> Context::NewBackend(GfxVendor selector) {
    // Unlike Backend, this hands out a separate instance that is not wrapped in a tracer here. It
    // needs backends_, so Start must have succeeded.
    return backends_->NewInstance(selector, *clock);
}

int Context::HoldPort(const StationChip& chip, std::string& error) {
    // Only returns the code and fills error; printing it is left to the caller, unlike in
    // SelectAdapter, which goes through Fail.
    return LockCode(portLocks_.TakePort(chip.lockName, chip.port, holder_, error));
}

bool Context::FinishTrace(int exitCode) {
    // A trace never opened (the run was refused) is left as it was.
    if (!traceOpen_) return true;
    // Writes the remaining records first, so that the end line with the exit code is the last one
    // in the file.
    WriteTrace();
    if (!traceFailed_) traceFailed_ = !traceLock_.Append(TraceEndLine(exitCode));
    if (traceFailed_) {
        // The first mention of a failed trace write, whichever write it was; the earlier ones only
        // set the flag.
        console.Error(fmt::format("--trace: writing '{}' failed", Narrow(tracePath_)));
        return false;
    }
    return true;
}

}  // namespace sorv::cli
