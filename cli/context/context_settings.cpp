// What a chip verb is told: the backend options, the settings file, the
// simulated chip and the port.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <vector>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/profile_reader.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"
#ifndef _WIN32
#include "gfx/linux/gfx_lib_linux.h"
#endif
#include "simknobs/dotted_number.h"

namespace sorv::cli {
namespace {

constexpr wchar_t kSettingsFileName[] = L"Config.ini";

// Where the settings are looked for when --config names none: beside the
// program on Windows, as the dialog reads them; on Linux the user's, then
// the machine's.
std::vector<std::wstring> SettingsCandidates() {
    std::vector<std::wstring> paths;
#ifdef _WIN32
    if (const auto exe = ExecutablePath()) paths.push_back(FolderOf(*exe) + kSettingsFileName);
#else
    if (const std::wstring user = UserConfigFolder(); !user.empty())
        paths.push_back(user + kSettingsFileName);
    paths.push_back(std::wstring(kSystemConfigFolder) + kSettingsFileName);
#endif
    return paths;
}

}  // namespace

int Context::ParseBackendOptions() {
    if (!options.vendor.empty()) {
        if (const BackendRow* row = RowNamed(options.vendor)) selector_ = row->selector;
        if (!selector_) {
            return Fail(kExitUsage, fmt::format("--vendor: unknown backend '{}' ({})",
                                                options.vendor, BackendChoices()));
        }
    } else if (!options.replay.empty()) {
        selector_ = GFX_REPLAY;
    } else if (!options.sim.empty()) {
        selector_ = GFX_SIMULATOR;
    }
    const bool replay = selector_ == GFX_REPLAY;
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
        return Fail(kExitUsage,
                    fmt::format("--probe: unknown probe '{}' (branch, ddc)", options.probe));
    }
    std::string error;
    if (!simSetup_.Parse(options.sim, error)) return Fail(kExitUsage, error);
    return 0;
}

int Context::LoadSettingsFile() {
    const bool named = !options.config.empty();
    std::wstring path;
    if (named) {
        path = ArgPath(options.config);
    } else {
        const std::vector<std::wstring> candidates = SettingsCandidates();
        for (const std::wstring& c : candidates) {
            if (InspectPath(c).kind != FileKind::Missing) {
                path = c;
                break;
            }
        }
#ifdef _WIN32
        if (path.empty() && !candidates.empty()) path = candidates.front();
#else
        // On Linux no settings file is the normal case: the defaults suit.
        if (path.empty()) {
            std::string looked;
            for (const std::wstring& c : candidates)
                looked += (looked.empty() ? "'" : ", '") + Narrow(c) + "'";
            console.Detail(FromUtf8(
                fmt::format("Settings: none ({} not found); using the defaults\n", looked)));
        }
#endif
    }
    // Read once, and only a regular file of a sane size: a FIFO would block.
    std::wstring problem;
    std::optional<std::string> bytes;
#ifdef _WIN32
    if (path.empty()) problem = L"cannot be found: the program's folder is unknown";
#endif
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
    if (!path.empty() && problem.empty()) settingsPath = path;
    if (!settingsPath.empty() &&
        !sorv::LoadSettingsFile(path, FolderOf(path), *ProfileSnapshot(*bytes), settings, engine,
                                message)) {
        problem = L"has no [Firmware Update] section";
    }
    if (problem.empty() && !settings.notUnderstood.empty()) {
        return Fail(kExitUsage, fmt::format("settings file '{}': {}", PathText(settingsPath),
                                            Narrow(settings.notUnderstood)));
    }
    if (!problem.empty()) {
        const std::string text =
            fmt::format("settings file '{}' {}", PathText(path.empty() ? kSettingsFileName : path),
                        Narrow(problem));
        if (named) return Fail(kExitUsage, text);
        console.Warning(text + " (using defaults)");
    } else if (!settingsPath.empty()) {
        console.Detail(FromUtf8(fmt::format("Settings: '{}'\n", PathText(settingsPath))));
    }
    if (!selector_) selector_ = settings.vendor;
    // Emulated drivers are only ever used when named: by --sim, or by the
    // dialog's SimulatedChip setting, which a run from the same settings
    // must honour rather than reach a real chip.
    emulated_ = !options.sim.empty();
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
    return ParsePortOption();
}

int Context::UseSimulatedChipSetting(const std::wstring& settingsFile) {
    std::string error;
    if (!simSetup_.Parse(ToUtf8(settings.simulatedChip), error, "SimulatedChip")) {
        return Fail(kExitUsage,
                    fmt::format("settings file '{}': {}", PathText(settingsFile), error));
    }
    emulated_ = true;
    simFromSettings_ = settings.simulatedChip;
    // As in the dialog: with no vendor named, the simulator stands in.
    if (options.vendor.empty() || *selector_ == GFX_AUTO) selector_ = GFX_SIMULATOR;
#ifdef _WIN32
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
        settings.portSetting = *n <= 0xFFFF ? static_cast<uint16_t>(*n) : 0;
        return 0;
    }
#ifndef _WIN32
    // A connector, or an AUX device no connector holds (nouveau's).
    const bool auxNode = options.port.starts_with("drm_dp_aux") && options.port.size() > 10 &&
                         options.port.find_first_not_of("0123456789", 10) == std::string::npos;
    if (!GfxLibLinux::DpConnectorType(options.port).empty() || auxNode) {
        if (*selector_ == GFX_LINUX || *selector_ == GFX_AUTO) {
            connector_ = options.port;
            settings.portSetting = 0;
            return 0;
        }
        return Fail(
            kExitUsage,
            fmt::format("--port: '{}' names a Linux connector, which only --vendor linux "
                        "takes; the {} backend's ports are numbers, as its scan prints them",
                        options.port, NameOf(*selector_)));
    }
#endif
    return Fail(kExitUsage, fmt::format("--port: '{}' is neither a port id as a scan prints it "
                                        "(0 to 0xFFFFFFFF, decimal or 0x-hexadecimal) nor a "
                                        "Linux DP connector "
                                        "such as card0-DP-1 or AUX device such as drm_dp_aux2 "
                                        "(with --vendor linux)",
                                        options.port));
}

}  // namespace sorv::cli
