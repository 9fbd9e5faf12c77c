#include "cli/port_locks.h"

#include <fmt/format.h>

#include "cli/exit_codes.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace sorv::cli {

PortLocks::~PortLocks() {
    for (auto& lock : locks_)
        lock->Rewrite("");
}

int PortLocks::TakeOne(const std::wstring& file, bool exclusive, const std::string& what,
                       const std::string& holder, std::string& error) {
    auto lock = std::make_unique<ProcessLock>();
    std::wstring problem;
    switch (lock->Acquire(file, exclusive, false, problem)) {
        case ProcessLock::Result::Held:
            // Who holds it, for the error of the next one; shared holders
            // clear what an earlier one left.
            lock->Rewrite(exclusive ? holder + "\n" : "");
            locks_.push_back(std::move(lock));
            return 0;
        case ProcessLock::Result::Busy: {
            const std::string by = ProcessLock::FirstLineOf(file);
            error = fmt::format("{} is in use by another run{}; wait for it to end", what,
                                by.empty() ? "" : " (" + by + ")");
            return kExitBusy;
        }
        case ProcessLock::Result::Failed:
            break;
    }
    error = fmt::format("cannot lock {}: lock file '{}' {}", what, DisplayText(file),
                        DisplayText(problem));
    return kExitFile;
}

int PortLocks::Take(const std::vector<std::string>& backends, uint32_t port,
                    const std::string& holder, std::string& error) {
    const std::wstring folder = LockFolder();
    for (const std::string& backend : backends) {
        const std::wstring base = folder + L"sorvisp-" + FromUtf8(backend);
        const bool anyPort = port == 0;
        int code = TakeOne(base + L".lock", anyPort, fmt::format("the {} backend", backend), holder,
                           error);
        if (code == 0 && !anyPort) {
            code = TakeOne(base + L"-port" + std::to_wstring(port) + L".lock", true,
                           fmt::format("port {} of the {} backend", port, backend), holder, error);
        }
        if (code != 0) {
            locks_.clear();
            return code;
        }
    }
    return 0;
}

}  // namespace sorv::cli
