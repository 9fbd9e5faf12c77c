/*
 * Keeps runs apart by holding lock files in LockFolder(). BackendLocks turns a selector into a
 * list of named locks, TakeBackends acquires that list, and TakePort adds the lock of one port.
 * Both go through TakeOne, which collects the held locks in locks_ and words the error otherwise.
 * Release, which the destructor also runs, gives them all back.
 */
#include "app/port_locks.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "app/backend_table.h"
#include "gfx/adapter_selection.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

// The stem of both lock kinds: TakeBackends appends ".lock" and TakePort "-port", the number and
// ".lock", so the two never meet in one file.
std::wstring LockBase(const std::string& backend) {
    return LockFolder() + L"sorvisp-" + FromUtf8(backend);
}

}  // namespace

// A row whose realOn is kNowhere has no real driver to be kept apart from, so it keeps its plain
// name even when emulated.
std::string LockName(GfxVendor selector, bool emulated) {
    const BackendRow& row = RowOf(selector);
    return emulated && row.realOn != kNowhere ? std::string(row.lockName) + "-emulated"
                                              : row.lockName;
}

std::string DriverLibraryLock(GfxVendor selector) {
    return RowOf(selector).oneLibraryLock ? NameOf(selector) : "";
}

LibraryTurn* DriverLibraryTurn(GfxVendor selector) {
    const std::string library = DriverLibraryLock(selector);
    return library.empty() ? nullptr : &LibraryTurn::Of(library);
}

std::vector<BackendLock> BackendLocks(GfxVendor selector, bool emulated) {
    std::vector<GfxVendor> selectors{selector};
    if (selector == GFX_AUTO) selectors.assign(kAutoScanOrder.begin(), kAutoScanOrder.end());
    std::vector<BackendLock> locks;
    for (const GfxVendor v : selectors) {
        BackendLock lock{LockName(v, emulated), RowOf(v).lockAlone};
        // Rows may share a lock name. Listing it twice would make the run ask again for a lock it
        // already holds.
        const bool listed = std::any_of(locks.begin(), locks.end(),
                                        [&](const BackendLock& l) { return l.name == lock.name; });
        if (!listed) locks.push_back(lock);
    }
    return locks;
}

PortLocks::~PortLocks() {
    Release();
}

// The holder's line is blanked while the lock is still held, so a later run's error cannot name a
// run that has ended.
void PortLocks::Release() {
    for (auto& lock : locks_)
        lock->Rewrite("");
    locks_.clear();
}

PortLocks::Result PortLocks::TakeOne(const std::wstring& file, bool exclusive,
                                     const std::string& what, const std::string& holder,
                                     std::string& error) {
    // The lock joins locks_ only once it is held; on Busy or Failed it is destroyed on return.
    auto lock = std::make_unique<ProcessLock>();
    std::wstring problem;
    switch (lock->Acquire(file, exclusive, ProcessLock::Target::LockFile, problem)) {
        case ProcessLock::Result::Held:
            // Who holds it, for the error of the next one; shared holders
            // clear what an earlier one left.
            lock->Rewrite(exclusive ? holder + "\n" : "");
            locks_.push_back(std::move(lock));
            return Result::Held;
        case ProcessLock::Result::Busy: {
            const std::string by = ProcessLock::FirstLineOf(file);
            error = fmt::format("{} is in use by another run{}; wait for it to end", what,
                                by.empty() ? "" : " (" + by + ")");
            return Result::Busy;
        }
        case ProcessLock::Result::Failed:
            break;
    }
    error = fmt::format("cannot lock {}: lock file '{}' {}", what, DisplayText(file),
                        DisplayText(problem));
    return Result::Failed;
}

PortLocks::Result PortLocks::TakeBackends(const std::vector<BackendLock>& backends, bool anyPort,
                                          const std::string& holder, std::string& error) {
    for (const BackendLock& backend : backends) {
        const Result result =
            TakeOne(LockBase(backend.name) + L".lock", anyPort || backend.wholeMachine,
                    fmt::format("the {} backend", backend.name), holder, error);
        if (result != Result::Held) {
            // Taking the backends is all or nothing. Release empties locks_ completely, so a port
            // taken earlier would go too; take backends first.
            Release();
            return result;
        }
    }
    return Result::Held;
}

PortLocks::Result PortLocks::TakePort(const std::string& backend, uint32_t port,
                                      const std::string& holder, std::string& error,
                                      bool exclusive) {
    // A refusal here leaves the backend locks held, unlike in TakeBackends.
    return TakeOne(
        LockBase(backend) + L"-port" + FromUtf8(PortText(PortFormat::Number, port)) + L".lock",
        exclusive,
        fmt::format("port {} of the {} backend", PortText(PortFormat::Number, port), backend),
        holder, error);
}

}  // namespace sorv
