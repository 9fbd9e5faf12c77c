// The backends a run selects from, the scan, and the locks on what it finds.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "cli/usage_errors.h"
#include "gfx/chip_ports.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#ifndef _WIN32
#include "gfx/linux/gfx_lib_linux.h"
#endif

namespace sorv::cli {
namespace {

// The DDC/CI address of a display device, where the chip answers the probe.
constexpr uint8_t kProbeDdcAddress = 0x6E;

}  // namespace

// Builds the backends a run may select from, scans them for chips and takes the locks on the ports
// in use. SetUpBackends fills candidates_, which the scans and lookups then read, so it comes
// first, and selector_ must hold a value by then. A run on one chip goes through HoldNamedPort and
// SelectAdapter, and a run over the whole station through FindStationChips and HoldPort. Locks
// live in session_ for the chosen port, in scanLocks_ while a simulator scan is pending, and in
// chipSessions_ for the station's chips. A candidate may be a tracer around the real backend, so
// code that needs the real object asks Untraced for it.
int Context::SetUpBackends() {
    // The simulator backend is the simulated chip, --sim given or not.
    const bool simulated = emulated_ || *selector_ == GFX_SIMULATOR;
    backends_ = MakeBackendSet(*clock, *selector_, simulated ? &simSetup_.Setup() : nullptr);
    candidates_ = backends_->Candidates();
    if (simulated) {
        // The first unused knob ends the run, so one wrong chip number is reported at a time.
        for (const uint32_t k : backends_->UnusedPortKnobs()) {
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
    // Joined before the tracers are set up, so a replay can be traced like any other backend. The
    // candidate only borrows the pointer; replay_ keeps the object.
    if (replay_) candidates_.push_back({GFX_REPLAY, "replay", replay_.get()});
#ifndef _WIN32
    if (!connector_.empty()) backends_->Linux().SetConnectorName(connector_);
#endif
    if (tracePath_.empty()) return 0;
    // Traced from the first probe of the scan on.
    for (GfxCandidate& c : candidates_) {
        // The tracer wraps the backend the candidate pointed to and then takes its place, so calls
        // made through candidates_ are recorded. tracers_ owns the wrappers and must live as long
        // as the candidates are used.
        tracers_.push_back(std::make_unique<TracingGfx>(
            *c.backend, *clock, c.name, [this](const AuxTrace& t) { traceRecords_.Add(t); }));
        c.backend = tracers_.back().get();
    }
    return 0;
}

// The line about the simulated chip goes into the caller's report as well as the log, so a report
// printed later carries it too.
void Context::LogScanReport(std::wstring& report) {
    if (!simFromSettings_.empty()) {
        report = fmt::format(L"Simulated chip (SimulatedChip={} in the settings file)\r\n",
                             simFromSettings_) +
                 report;
    }
    Log(report);
    Log(kScanRule);
}

// Returns 0 even when no chip was found, so the caller has to look at result too. A nonzero code
// means that the move to the requested port or the lock failed, and the backend pointers are then
// null.
int Context::SelectAdapter(std::wstring& report, AdapterResult& result) {
    // Goes in as the port the scan is held to; the checks below then read it as the port the chip
    // was found on.
    port = settings.portSetting;
    GfxLib* selected = nullptr;
    result = InitGraphicsAdapter(candidates_, *selector_, &port, report, selected, probeMode_,
                                 probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0);
    LogScanReport(report);
    active = selected;
    engine.gfx = active;
    // Worked out from the backend really selected, because *selector_ may still be GFX_AUTO. Lock
    // names and port texts depend on it.
    activeSelector = SelectorOf(candidates_, selected, *selector_);
    // A requested port of 0 asks for none in particular. With --port 70000, which is above 0xFFFF,
    // ParsePortOption left portSetting at 0, so the scan was not held to it and the move happens
    // here.
    if (result == ADAPTER_CONNECTED && requestedPort_ && *requestedPort_ != 0 &&
        *requestedPort_ != port) {
        if (const int code = MoveToRequestedPort(report)) {
            active = nullptr;
            engine.gfx = nullptr;
            return code;
        }
    }
    // A replay reaches no device: it holds no lock.
    if (result == ADAPTER_CONNECTED && activeSelector != GFX_REPLAY) {
        // The port the chip was found on, whatever port was asked for.
        const std::string lockName = LockName(activeSelector, emulated_);
        std::string error;
        // The ports the scan might have reached are let go first: a lock
        // file held twice by one process would refuse itself.
        scanLocks_.Release();
        // HoldNamedPort may have locked this very port before the scan; that session is then kept
        // instead of being opened again.
        if (!session_.Holds(lockName, port)) {
            if (const int code = OpenSession(session_, activeSelector, lockName, port, error)) {
                active = nullptr;
                engine.gfx = nullptr;
                return Fail(code, error);
            }
        }
    }
    // Also reached when no chip answered or a replay was selected, where the block above did not
    // let the scan locks go.
    scanLocks_.Release();
    // The outputs are opened only once the port and its lock are settled; the failing returns
    // above leave before this.
    OpenOutputs();
    return 0;
}

// The vendors' scans keep the first port where the chip answers, whatever
// port was asked for: --port then moves to the one asked for, where the
// chip must answer too.
int Context::MoveToRequestedPort(std::wstring& report) {
    // The scan helpers take the backend twice: the object itself, and active, which is the tracer
    // when a trace is being written.
    GfxLib& backend = Untraced(*active);
    std::wstring lines;
    if (ScanChipPort(backend, *active, *requestedPort_, probeMode_,
                     probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, lines)) {
        // Changed only after the chip has answered there, so a failed move leaves the port the
        // scan found.
        port = *requestedPort_;
        report += lines;
        Log(lines);
        return 0;
    }
    // This second search only fills the error message, so its report lines are dropped. Ports
    // found are joined with commas, and an empty list reads "no port".
    std::wstring ignored;
    std::string found;
    for (const uint32_t p : FindChipPorts(backend, *active, probeMode_,
                                          probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, ignored))
        found += (found.empty() ? "" : ", ") + PortText(activeSelector, p);
    return Fail(kExitNoChip, fmt::format("--port: no chip answers on port {} of this backend; "
                                         "the chip answers on: {}",
                                         PortText(activeSelector, *requestedPort_),
                                         found.empty() ? "no port" : found));
}

// Gives one entry for each backend considered, whether it started or not, so one that fails does
// not keep the others from being scanned.
std::vector<BackendScan> Context::ScanEveryBackend() {
    std::vector<BackendScan> scans;
    for (const GfxCandidate& c : candidates_) {
        // A named backend is scanned alone. Under GFX_AUTO only the selectors in kAutoScanOrder
        // are taken, and other candidates are passed over.
        if (*selector_ != GFX_AUTO
                ? c.selector != *selector_
                : std::ranges::find(kAutoScanOrder, c.selector) == kAutoScanOrder.end())
            continue;
        // A copy, so that switching to the fallback below leaves candidates_ unchanged.
        GfxCandidate used = c;
        // The reference stays good for this pass only: the next emplace_back may move the
        // elements.
        BackendScan& scan = scans.emplace_back(BackendScan{c.selector, c.name});
        bool started = c.backend->Init() == GFX_OK;
        const auto fallback =
            std::ranges::find(candidates_, FallbackFor(c.selector), &GfxCandidate::selector);
        if (!started && fallback != candidates_.end()) {
            // As a single run does: the path that starts is the one scanned.
            scan.lines = fmt::format(L"    {}: {}; using {}\r\n", c.backend->vendorName,
                                     c.backend->GetErrorText(), FromUtf8(fallback->name));
            // The entry takes over the fallback's selector and name, so the locks and labels made
            // from it later belong to the backend that was really scanned.
            used = *fallback;
            scan.selector = used.selector;
            scan.name = used.name;
            started = used.backend->Init() == GFX_OK;
        }
        if (!started) {
            scan.error = used.backend->GetErrorText();
            scan.vendor = used.backend->vendorName;
            continue;
        }
        scan.started = true;
        std::wstring lines;
        scan.ports = FindChipPorts(Untraced(*used.backend), *used.backend, probeMode_,
                                   probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, lines);
        // --port (diagnose's) asks for that port alone.
        if (requestedPort_)
            std::erase_if(scan.ports, [&](uint32_t p) { return p != *requestedPort_; });
        // Appended, because lines may already hold the note about the fallback.
        scan.lines += lines;
        scan.vendor = used.backend->vendorName;
        scan.adapter = used.backend->adapterName;
        // The names are copied out before the backend is stopped. One that did not start left the
        // loop earlier and gets no Uninit.
        used.backend->Uninit();
    }
    return scans;
}

// Turns the scans into one entry per port where a chip answers. A backend that did not start adds
// its error to the report and no chip.
std::vector<StationChip> Context::FindStationChips(std::wstring& report) {
    std::vector<StationChip> chips;
    for (const BackendScan& scan : ScanEveryBackend()) {
        if (!scan.started) {
            // Named as the selection report names it ("Linux", "NVidia").
            report +=
                fmt::format(L"  {}: {}\r\n",
                            scan.vendor.empty() ? FromUtf8(scan.name) : scan.vendor, scan.error);
            continue;
        }
        // The suffix keeps an emulated driver's chips apart from real ones by name; the simulator
        // goes without it, being simulated in any case.
        for (const uint32_t found : scan.ports)
            chips.push_back({scan.selector, LockName(scan.selector, emulated_),
                             std::string(NameOf(scan.selector)) +
                                 (emulated_ && scan.selector != GFX_SIMULATOR ? "-emulated" : ""),
                             found, PortNameOf(scan.selector, found)});
        report += fmt::format(L"  {} [{}]:\r\n", scan.vendor, scan.adapter) + scan.lines;
    }
    LogScanReport(report);
    return chips;
}

// Gives the candidate's pointer, which is the tracer when a trace is being written, or null when
// the selector is not among the candidates.
GfxLib* Context::Backend(GfxVendor selector) {
    for (const GfxCandidate& c : candidates_) {
        if (c.selector == selector) return c.backend;
    }
    return nullptr;
}

// Comes from backends_ and not from candidates_, so no tracer is put around it here.
std::shared_ptr<GfxLib> Context::NewBackend(GfxVendor selector) {
    return backends_->NewInstance(selector, *clock);
}

std::string Context::ChipPortName() const {
    const auto used = std::ranges::find(candidates_, activeSelector, &GfxCandidate::selector);
    // Prefers the candidate's own name and falls back to the selector's when the active backend is
    // not in the list.
    const std::string name = used != candidates_.end() ? used->name : NameOf(activeSelector);
    return fmt::format("{} port {}", name,
                       PortText(activeSelector, port, PortNameOf(activeSelector, port)));
}

// May start and stop a backend to ask for its ports, so it belongs after a scan that found
// nothing, not while a chip is in use.
std::string Context::NoChipError() const {
    const std::string kSeeScan = fmt::format("(run '{} scan' for the report)", kCliName);
    if (options.port.empty()) return fmt::format("no chip found {}", kSeeScan);
    // Each part brings its own leading "; ", so the text can directly follow the quoted port in
    // the final message.
    std::string ports;
    for (const GfxCandidate& c : candidates_) {
        if (*selector_ != GFX_AUTO && c.selector != *selector_) continue;
        GfxLib& backend = Untraced(*c.backend);
        // The casts are made on the object behind the tracer, since the wrapper is a type of its
        // own. A lister can name its ports without Init; a collector has to be started and
        // searched.
        auto* lister = dynamic_cast<ChipPortLister*>(&backend);
        std::string these;
        if (lister != nullptr) {
            for (const uint32_t id : lister->PortIds())
                these +=
                    (these.empty() ? "" : ", ") + PortText(c.selector, id, lister->PortName(id));
        } else if (dynamic_cast<ChipPortCollector*>(&backend) != nullptr &&
                   c.backend->Init() == GFX_OK) {
            // A vendor's scan that keeps one port: asked again for every
            // port where the chip answers, whatever port was set.
            std::wstring ignored;
            std::string found;
            for (const uint32_t id :
                 FindChipPorts(backend, *c.backend, probeMode_,
                               probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0, ignored))
                found += (found.empty() ? "" : ", ") + PortText(c.selector, id);
            c.backend->Uninit();
            ports += fmt::format("; {} finds the chip on {}", NameOf(c.selector),
                                 found.empty() ? "no port" : "port " + found);
        }
        if (!these.empty())
            ports += fmt::format("; the ports of {}: {}", NameOf(c.selector), these);
    }
    return fmt::format("no chip found on port '{}'{} {}", ShownWord(options.port),
                       ports.empty() ? "; no backend here lists its ports" : ports, kSeeScan);
}

// Empty when the selector is not among the candidates or its backend does not list ports, so
// callers can pass the result on unchecked.
std::string Context::PortNameOf(GfxVendor selector, uint32_t which) const {
    const auto c = std::ranges::find(candidates_, selector, &GfxCandidate::selector);
    auto* lister =
        c != candidates_.end() ? dynamic_cast<ChipPortLister*>(&Untraced(*c->backend)) : nullptr;
    return lister != nullptr ? lister->PortName(which) : "";
}

namespace {

// Which verbs only read a chip. The CMDB request of an identification is a
// write: info, diagnose and update take their chips alone.
struct VerbAccessRow {
    const char* verb;
    ChipAccess access;
};
constexpr VerbAccessRow kVerbAccess[] = {{"scan", ChipAccess::Read},
                                         {"linkcheck", ChipAccess::Read},
                                         {"info", ChipAccess::Write},
                                         {"diagnose", ChipAccess::Write},
                                         {"update", ChipAccess::Write}};

}  // namespace

// A verb without a row counts as writing, so a new verb gets exclusive access until it is added to
// the table as Read.
ChipAccess Context::VerbAccess() const {
    for (const VerbAccessRow& row : kVerbAccess) {
        if (options.verb == row.verb) return row.access;
    }
    return ChipAccess::Write;
}

// Returns 0 with the port held, or an exit code with the reason in error. It prints nothing, which
// leaves the reporting to the caller.
int Context::OpenSession(ChipSession& session, GfxVendor selector, const std::string& lockName,
                         uint32_t which, std::string& error) {
    if (const int code = LockCode(session.Open(lockName, which, VerbAccess(), holder_, error)))
        return code;
#ifndef _WIN32
    // Done only once the lock is held, so a refused run does not touch the GPUs' power state.
    if (selector == GFX_LINUX) session.KeepGpusAwake(backends_->Kernel());
#else
    (void)selector;
#endif
    return 0;
}

// Locks the port before the scan when it is already known. Under auto selection the backend, and
// with it the lock name, is still open; a replay reaches no device, and --all locks the ports it
// finds through HoldPort.
int Context::HoldNamedPort() {
    if (replay_ || options.all || *selector_ == GFX_AUTO) return 0;
    std::optional<uint32_t> named;
    if (requestedPort_ && *requestedPort_ != 0) named = requestedPort_;
#ifndef _WIN32
    if (!connector_.empty() && *selector_ == GFX_LINUX) {
        // A connector without an AUX device has a negative aux and gives no port to lock; named
        // then stays as it was.
        for (const GfxLibLinux::Connector& c : backends_->Linux().FindConnectors()) {
            // An AUX device no connector holds goes by its node's name.
            if (c.name == connector_ && c.aux >= 0) named = GfxLibLinux::PortOfAux(c.aux);
        }
    }
#endif
    // With no port named, the simulator's scan could reach several, so they are locked together
    // unless backendAlone_ is set.
    if (!named && *selector_ == GFX_SIMULATOR && !backendAlone_) return HoldSimulatorPorts();
    if (!named) return 0;
    std::string error;
    if (const int code =
            OpenSession(session_, *selector_, LockName(*selector_, emulated_), *named, error))
        return Fail(code, error);
    return 0;
}

// Takes all the ports or none. SelectAdapter later swaps these locks for a session on the one port
// where the chip was found.
int Context::HoldSimulatorPorts() {
    // The port setting limits the scan to one port.
    std::vector<uint32_t> ports;
    // A setting of 2 gives just port 2, and the loop below then adds nothing; a setting of 0
    // leaves the choice to the simulator's own list.
    if (settings.portSetting != 0) ports.push_back(settings.portSetting);
    for (const GfxCandidate& c : candidates_) {
        if (c.selector != GFX_SIMULATOR || !ports.empty()) continue;
        // The simulator lists its ports without a transfer.
        if (auto* lister = dynamic_cast<ChipPortLister*>(&Untraced(*c.backend)))
            ports = lister->PortIds();
    }
    const std::string lockName = LockName(GFX_SIMULATOR, emulated_);
    // Verbs that only read, such as scan, ask for a lock that is not exclusive.
    const bool exclusive = VerbAccess() == ChipAccess::Write;
    for (const uint32_t p : ports) {
        std::string error;
        if (const int code =
                LockCode(scanLocks_.TakePort(lockName, p, holder_, error, exclusive))) {
            // If ports 1 and 2 were taken and 3 is refused, the first two are given back before
            // the run fails.
            scanLocks_.Release();
            return Fail(code, error);
        }
    }
    return 0;
}

// Calling it again for a port already held succeeds without a second lock, whether session_ or
// chipSessions_ has it. A session is stored only after it has opened.
int Context::HoldPort(const StationChip& chip, std::string& error) {
    if (session_.Holds(chip.lockName, chip.port) || SessionOf(chip) != nullptr) return 0;
    auto session = std::make_unique<ChipSession>();
    if (const int code = OpenSession(*session, chip.selector, chip.lockName, chip.port, error))
        return code;
    chipSessions_.emplace_back(chip, std::move(session));
    return 0;
}

// Looks through chipSessions_ only, so null does not mean the port is unlocked: session_ may hold
// it. Lock name and port together identify a chip.
ChipSession* Context::SessionOf(const StationChip& chip) {
    for (auto& [held, session] : chipSessions_) {
        if (held.lockName == chip.lockName && held.port == chip.port) return session.get();
    }
    return nullptr;
}

#ifndef _WIN32
// Only warns, on the console and in the log; nothing here stops the run. Other backends than Linux
// return at once.
void Context::WarnOfOtherAuxUsers(GfxVendor backend) {
    if (backend != GFX_LINUX) return;
    // A pid of 0 stands for no running fwupd.
    if (const int pid = backends_->Linux().FwupdPid(); pid != 0) {
        const std::string text = fmt::format(
            "fwupd runs (pid {}): it probes DP AUX devices too and may disturb the update; stop "
            "it for the run: sudo systemctl stop fwupd",
            pid);
        console.Warning(text);
        Log(FromUtf8(text) + L"\r\n");
    }
    for (const std::string& notice : backends_->Linux().GpuNotices()) {
        console.Warning(notice);
        Log(FromUtf8(notice) + L"\r\n");
    }
    for (const std::wstring& risk : backends_->Linux().RunRisks()) {
        console.Warning(ToUtf8(risk));
        Log(risk + L"\r\n");
    }
    // Each entry pairs a GPU with the error number from trying to keep it awake, which strerror
    // turns into words.
    for (const auto& [gpu, error] : backends_->Linux().GpusLeftAsleep()) {
        const std::string text = fmt::format(
            "{} may suspend itself during the run (runtime power management: power/control is "
            "auto, {}), and nouveau and amdgpu then refuse AUX transfers; sorvisp could not keep "
            "it awake ({}): run as root, or first: echo on | sudo tee "
            "/sys/class/drm/{}/device/power/control (and echo auto after the run)",
            gpu.card, gpu.status, std::strerror(error), gpu.card);
        console.Warning(text);
        Log(FromUtf8(text) + L"\r\n");
    }
}
#endif

}  // namespace sorv::cli
