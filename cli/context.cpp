#include "cli/context.h"

#include <fmt/format.h>

#include <filesystem>

#include "cli/exit_codes.h"
#include "platform/path.h"
#include "platform/profile_reader.h"
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (const uint8_t b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

std::wstring ArgPath(const std::string& arg) {
#ifdef _WIN32
    const int n =
        MultiByteToWideChar(CP_ACP, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, arg.data(), static_cast<int>(arg.size()), wide.data(), n);
    return wide;
#else
    return FromUtf8(arg);
#endif
}

std::string Narrow(const std::wstring& text) {
    return ToUtf8(text);
}

std::wstring FirstLine(const std::wstring& text) {
    return text.substr(0, text.find(L'\r'));
}

Context::Context(const CommonOptions& opts)
    : options(opts), console(opts.quiet, opts.verbose, opts.json) {}

bool Context::Start() {
    std::wstring message;
    if (!options.config.empty()) {
        // Paths in a settings file named on the command line are taken
        // relative to that file's folder.
        const std::wstring path = ArgPath(options.config);
        std::wstring folder = FolderOf(path);
        if (!LoadSettingsFile(path, folder, PlatformProfileReader(), settings, engine, message)) {
            console.Error(
                fmt::format("settings file '{}' is missing, unreadable or has no "
                            "[Firmware Update] section",
                            options.config));
            return false;
        }
    } else if (!LoadSettings(settings, engine, message)) {
        console.Warning(Narrow(FirstLine(message)) + " (using defaults)");
    }
    log = std::make_unique<LogFile>(options.log.empty() ? std::wstring(kLogFileName)
                                                        : ArgPath(options.log));
    if (!SetUpBackends()) return false;
    log->StartUp(settings.keepLogFile, *clock);
    return true;
}

bool Context::SetUpBackends() {
    if (!options.vendor.empty()) {
        for (const VendorName& v : kVendorNames) {
            if (options.vendor == v.name) selector_ = v.selector;
        }
        if (!selector_) {
            console.Error(
                fmt::format("--vendor: unknown backend '{}' (auto, nvidia, amd, intel, "
                            "sim, linux)",
                            options.vendor));
            return false;
        }
    } else if (!options.sim.empty()) {
        selector_ = GFX_SIMULATOR;
    } else {
        selector_ = settings.vendor;
    }
    useSim_ = *selector_ == GFX_SIMULATOR;

    std::string error;
    if (!ParseSimSpec(options.sim, simSetup_, error)) {
        console.Error(error);
        return false;
    }
    clock = useSim_ && simSetup_.virtualClock ? static_cast<Clock*>(&virtualClock_) : &RealClock();
    engine.clock = clock;
    if (useSim_) {
        chip_ = std::make_unique<sim::ChipModel>(*clock, simSetup_.config, simSetup_.faults);
        simGfx_ = std::make_unique<GfxLibSim>(*clock);
        simGfx_->AttachChip(chip_.get());
        candidates_.push_back({GFX_SIMULATOR, "sim", simGfx_.get()});
    }

    if (!options.trace.empty()) {
        traceFile_.open(std::filesystem::path(ArgPath(options.trace)), std::ios::trunc);
        if (!traceFile_) {
            console.Error(fmt::format("--trace: cannot write '{}'", options.trace));
            return false;
        }
    }
    return true;
}

AdapterResult Context::SelectAdapter(std::wstring& report) {
    port = settings.portSetting;
    GfxLib* selected = nullptr;
    const AdapterResult result =
        InitGraphicsAdapter(candidates_, *selector_, &port, report, selected);
    log->AppendLog(report);
    log->AppendLog(kScanRule);
    active = selected;
    if (selected != nullptr && traceFile_.is_open()) {
        tracer_ = std::make_unique<TracingGfx>(*selected, *clock, [this](const AuxTrace& t) {
            traceFile_ << fmt::format(
                "{{\"timeMs\":{:.3f},\"kind\":\"{}\",\"address\":{},\"length\":{},\"bytes\":\"{}\","
                "\"status\":{}}}\n",
                t.timeMs, t.kind, t.address, t.length, Hex(t.bytes), static_cast<int>(t.status));
        });
        active = tracer_.get();
    }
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
