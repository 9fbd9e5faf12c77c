#include "cli/context.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cerrno>
#include <span>

#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/profile_reader.h"
#include "platform/utf8.h"
#include "simknobs/dotted_number.h"

namespace sorv::cli {
namespace {

// Command-line names of the selectors.
struct VendorName {
    const char* name;
    GfxVendor selector;
};
constexpr VendorName kVendorNames[] = {{"auto", GFX_AUTO},     {"nvidia", GFX_NVIDIA},
                                       {"amd", GFX_AMD},       {"intel", GFX_INTEL},
                                       {"sim", GFX_SIMULATOR}, {"linux", GFX_LINUX}};

const char* NameOf(GfxVendor selector) {
    for (const VendorName& v : kVendorNames) {
        if (v.selector == selector) return v.name;
    }
    return "auto";
}

// The DDC/CI address of a display device, where the chip answers the probe.
constexpr uint8_t kProbeDdcAddress = 0x6E;

constexpr wchar_t kSettingsFileName[] = L"Config.ini";

std::string Hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

}  // namespace

std::wstring ArgPath(const std::string& arg) {
    return PathFromArg(arg);
}

std::string Narrow(const std::wstring& text) {
    return DisplayText(text);
}

std::wstring FirstLine(const std::wstring& text) {
    return text.substr(0, text.find(L'\r'));
}

std::string ReaderProblem(const std::wstring& message) {
    std::string out = Narrow(FirstLine(message));
    const size_t next = message.find(L"\r\n");
    if (next != std::wstring::npos && next + 2 < message.size()) {
        out += "\n  " + Narrow(FirstLine(message.substr(next + 2)));
    }
    return out;
}

Context::Context(const CommonOptions& opts, Console& out) : options(opts), console(out) {}

int Context::Fail(int code, const std::string& error) {
    console.Error(error);
    if (log) Log(FromUtf8("Error: " + error + "\r\n"));
    return code;
}

void Context::Log(std::wstring_view text) {
    NoteLogWrite(log->AppendLog(text));
}

void Context::NoteLogWrite(bool ok) {
    if (ok || logWarned_) return;
    logWarned_ = true;
    console.Warning(fmt::format("writing the log file '{}' failed; the run goes on without it",
                                Narrow(log->Path())));
}

int Context::Start(const std::vector<std::string>& inputArgs) {
    if (const int code = ParseBackendOptions()) return code;
    if (const int code = LoadSettingsFile()) return code;
    std::vector<std::wstring> inputs{settings.fwFilePath, settings.driverFilePath};
    if (!options.config.empty()) inputs.push_back(ArgPath(options.config));
    for (const std::string& arg : inputArgs)
        inputs.push_back(ArgPath(arg));
    if (const int code = OpenOutputs(inputs)) return code;

    // Nothing touches a chip that another run is working on.
    const std::string holder = fmt::format("sorvisp {}, pid {}", options.verb, CurrentProcessId());
    std::string error;
    if (const int code =
            portLocks_.Take(BackendsToLock(),
                            *selector_ == GFX_SIMULATOR ? 1u : settings.portSetting, holder, error))
        return Fail(code, error);
    SetUpBackends();
    return 0;
}

int Context::ParseBackendOptions() {
    if (!options.vendor.empty()) {
        for (const VendorName& v : kVendorNames) {
            if (options.vendor == v.name) selector_ = v.selector;
        }
        if (!selector_) {
            return Fail(kExitUsage,
                        fmt::format("--vendor: unknown backend '{}' (auto, nvidia, amd, intel, "
                                    "sim, linux)",
                                    options.vendor));
        }
    } else if (!options.sim.empty()) {
        selector_ = GFX_SIMULATOR;
    }
    if (options.probe == "ddc") {
        probeMode_ = PROBE_DDC;
    } else if (!options.probe.empty() && options.probe != "branch") {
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
    std::wstring problem = L"cannot be found: the program's folder is unknown";
    std::optional<std::string> bytes;
    if (!path.empty()) {
        const FileInfo info = InspectPath(path);
        problem = FileKindProblem(info);
        if (info.kind == FileKind::Regular && info.size > kMaxProfileFileSize) {
            problem = fmt::format(L"is larger than {} bytes", kMaxProfileFileSize);
        }
        if (problem.empty() && !(bytes = ReadWholeFile(path, kMaxProfileFileSize))) {
            problem = L"cannot be read";
        }
    }
    std::wstring message;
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
    if (!selector_) selector_ = settings.vendor;
    // Emulated drivers are only ever used when named.
    emulated_ = !options.sim.empty();
    if (emulated_ && *selector_ == GFX_AUTO) {
        return Fail(kExitUsage,
                    "--sim: auto selection never takes an emulated driver (use "
                    "--vendor sim, nvidia, amd, intel or linux)");
    }
#ifdef _WIN32
    if (emulated_ && *selector_ == GFX_LINUX) {
        return Fail(kExitUsage, "--sim: there is no linux backend on Windows");
    }
#endif
    return ParsePortOption();
}

int Context::ParsePortOption() {
    if (options.port.empty()) return 0;
    if (const auto n = simknobs::ParseNumber(options.port, 0xFFFF)) {
        settings.portSetting = static_cast<uint16_t>(*n);
        return 0;
    }
#ifndef _WIN32
    if (options.port.starts_with("card") && (*selector_ == GFX_LINUX || *selector_ == GFX_AUTO)) {
        connector_ = options.port;
        settings.portSetting = 0;
        return 0;
    }
#endif
    return Fail(kExitUsage, fmt::format("--port: '{}' is neither a port number (0 to 65535) nor "
                                        "a Linux connector such as card0-DP-1 (with --vendor "
                                        "linux)",
                                        options.port));
}

int Context::OpenOutputs(const std::vector<std::wstring>& inputs) {
    clock =
        emulated_ && simSetup_.virtualClock ? static_cast<Clock*>(&virtualClock_) : &RealClock();
    engine.clock = clock;

    const std::wstring logPath =
        options.log.empty() ? std::wstring(kLogFileName) : ArgPath(options.log);
    std::string error;
    if (const int code = ClaimLog(logPath, settings.keepLogFile, inputs, logLock_, error))
        return Fail(code, error);
    log = std::make_unique<LogFile>(logPath);
    if (!log->WriteLogHeader(*clock)) {
        const std::string text = fmt::format("cannot write the log file '{}'", Narrow(log->Path()));
        log.reset();
        return Fail(kExitFile, text);
    }

    if (!options.trace.empty()) {
        const std::wstring tracePath = ArgPath(options.trace);
        std::vector<std::wstring> taken = inputs;
        taken.push_back(logPath);
        if (const int code = CheckTrace(tracePath, taken, error)) return Fail(code, error);
        traceFile_.open(FsPath(tracePath), std::ios::binary | std::ios::trunc);
        if (!traceFile_) {
            return Fail(kExitFile, fmt::format("trace file '{}' cannot be written: {}",
                                               Narrow(tracePath), Narrow(SystemErrorText(errno))));
        }
    }
    return 0;
}

std::vector<std::string> Context::BackendsToLock() const {
    if (*selector_ != GFX_AUTO) return {NameOf(*selector_)};
    std::vector<std::string> names;
    for (const GfxVendor v : kAutoScanOrder)
        names.push_back(NameOf(v));
    return names;
}

void Context::SetUpBackends() {
    // The simulator backend is the simulated chip, --sim given or not.
    const bool simulated = emulated_ || *selector_ == GFX_SIMULATOR;
    backends_ = std::make_unique<BackendSet>(*clock, *selector_, simulated ? &simSetup_ : nullptr);
    candidates_ = backends_->Candidates();
#ifndef _WIN32
    if (!connector_.empty()) backends_->Linux().SetConnectorName(connector_);
#endif
    if (!traceFile_.is_open()) return;
    // Traced from the first probe of the scan on.
    for (GfxCandidate& c : candidates_) {
        tracers_.push_back(
            std::make_unique<TracingGfx>(*c.backend, *clock, [this](const AuxTrace& t) {
                traceFile_ << fmt::format(
                    "{{\"timeMs\":{:.3f},\"kind\":\"{}\",\"address\":{},\"length\":{},"
                    "\"bytes\":\"{}\",\"status\":{}}}\n",
                    t.timeMs, t.kind, t.address, t.length, Hex(t.bytes),
                    static_cast<int>(t.status));
            }));
        c.backend = tracers_.back().get();
    }
}

AdapterResult Context::SelectAdapter(std::wstring& report) {
    port = settings.portSetting;
    GfxLib* selected = nullptr;
    const AdapterResult result =
        InitGraphicsAdapter(candidates_, *selector_, &port, report, selected, probeMode_,
                            probeMode_ == PROBE_DDC ? kProbeDdcAddress : 0);
    Log(report);
    Log(kScanRule);
    active = selected;
    engine.gfx = active;
    return result;
}

bool Context::FinishTrace() {
    if (!traceFile_.is_open()) return true;
    traceFile_.flush();
    if (!traceFile_) {
        console.Error(fmt::format("--trace: writing '{}' failed", options.trace));
        return false;
    }
    return true;
}

}  // namespace sorv::cli
