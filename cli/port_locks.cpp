/*
 * Turns a backend name, or a backend and a port, into a lock file path and keeps that file locked
 * for as long as the object lives. TakeBackends and TakePort build the path and a phrase for the
 * error, then leave the locking to TakeOne, which adds to locks_ or returns an exit status.
 */
#include "cli/port_locks.h"

#include <fmt/format.h>

#include "cli/exit_codes.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace sorv::cli {

// The body runs before locks_ is destroyed, so each file is emptied while its lock is still held
// and a later holder's name is not wiped.
PortLocks::~PortLocks() {
    for (auto& lock : locks_)
        lock->Rewrite("");
}

int PortLocks::TakeOne(const std::wstring& file, bool exclusive, const std::string& what,
                       const std::string& holder, std::string& error) {
    auto lock = std::make_unique<ProcessLock>();
    std::wstring problem;
    switch (lock->Acquire(file, exclusive, ProcessLock::Target::LockFile, problem)) {
        case ProcessLock::Result::Held:
            // Who holds it, for the error of the next one; shared holders
            // clear what an earlier one left.
            lock->Rewrite(exclusive ? holder + "\n" : "");
            locks_.push_back(std::move(lock));
            return 0;
        case ProcessLock::Result::Busy: {
            // Shared holders leave the file empty, so the brackets appear only when there is a
            // name to show.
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

namespace {

std::wstring LockBase(const std::string& backend) {
    return LockFolder() + L"sorvisp-" + FromUtf8(backend);
}

// Display ids read better in hexadecimal, port numbers in decimal.
std::string PortText(uint32_t port) {
    // 65535 gives "65535", 65536 gives "0x00010000". The text is also part of the lock file's
    // name, so two runs must format a port alike to meet.
    return port > 0xFFFF ? fmt::format("0x{:08X}", port) : std::to_string(port);
}

}  // namespace

int PortLocks::TakeBackends(const std::vector<std::string>& backends, bool anyPort,
                            const std::string& holder, std::string& error) {
    for (const std::string& backend : backends) {
        const int code = TakeOne(LockBase(backend) + L".lock", anyPort,
                                 fmt::format("the {} backend", backend), holder, error);
        if (code != 0) {
            // One refusal also lets go of the backends taken earlier in the list.
            locks_.clear();
            return code;
        }
    }
    return 0;
}

int PortLocks::TakePort(const std::string& backend, uint32_t port, const std::string& holder,
                        std::string& error) {
    return TakeOne(LockBase(backend) + L"-port" + FromUtf8(PortText(port)) + L".lock", true,
                   fmt::format("port {} of the {} backend", PortText(port), backend), holder,
                   error);
}

}  // namespace sorv::cli
