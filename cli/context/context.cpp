#include "cli/context/context.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "cli/exit_codes.h"
#include "platform/native_path.h"
#include "platform/program_name.h"
#include "platform/utf8.h"

namespace sorv::cli {

int LockCode(PortLocks::Result result) {
    switch (result) {
        case PortLocks::Result::Held:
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

std::string PathText(const std::wstring& path) {
    std::string out;
    for (const char c : DisplayText(path)) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x20 || b == 0x7F ? fmt::format("\\x{:02X}", b) : std::string(1, c);
    }
    return out;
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
    // A log this run holds keeps the error, even before the run got far.
    if (log && !logOpen_) OpenLog();
    if (log) Log(FromUtf8("Error: " + error + "\r\n"));
    return code;
}

void Context::Log(std::wstring_view text) {
    if (!logOpen_) {
        pendingLog_ += text;
        return;
    }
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
    // A replay waits for nothing: its time is the recording's.
    clock = (emulated_ && simSetup_.VirtualClock()) || !options.replay.empty()
                ? static_cast<Clock*>(&virtualClock_)
                : &RealClock();
    if (const int code = LoadReplay(inputs)) return code;
    engine.clock = clock;
    if (const int code = ClaimOutputs(inputs)) return code;

    // Nothing touches a chip that another run is working on.
    holder_ = fmt::format("{} {}, pid {}", kCliName, options.verb, CurrentProcessId());
    std::string error;
    // A station's run holds its backends alone: it drives every port.
    const bool anyPort = options.all || (*selector_ != GFX_SIMULATOR && settings.portSetting == 0 &&
                                         connector_.empty());
    // A report without --port reads every chip, as a station does.
    const bool everyChip = options.verb == "diagnose" && !requestedPort_ && connector_.empty();
    backendAlone_ = anyPort || everyChip;
    // A replay reaches no device: it holds no lock.
    if (!replay_) {
        if (const int code = LockCode(portLocks_.TakeBackends(
                BackendLocks(*selector_, emulated_), anyPort || everyChip, holder_, error)))
            return Fail(code, error);
    }
    if (const int code = SetUpBackends()) return code;
    return HoldNamedPort();
}

}  // namespace sorv::cli
