#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/backend_table.h"
#include "gfx/gfx_lib.h"
#include "gfx/library_turn.h"
#include "platform/process_lock.h"

namespace sorv {

// One backend lock a selection holds. Both Intel paths reach the same
// chips and cannot map one's port numbers to the other's, so an Intel run
// holds the one Intel lock alone, whatever port it names.
struct BackendLock {
    std::string name;
    bool wholeMachine = false;
};

// The name a backend's locks go by: an emulated driver has names of its
// own, so a dry run never blocks the real one.
std::string LockName(GfxVendor selector, bool emulated);
// The lock a backend's driver library takes around each of its calls,
// which every chip on that library then shares; empty where each chip has
// a path of its own (our simulator, the kernel's channels).
std::string DriverLibraryLock(GfxVendor selector);
// The process's turn at that library, which each of its backends takes
// around its calls; null where there is no such lock.
LibraryTurn* DriverLibraryTurn(GfxVendor selector);
// The backends a selection may reach, each once.
std::vector<BackendLock> BackendLocks(GfxVendor selector, bool emulated);

// Keeps two programs off one chip, the dialog and the command line alike. A
// run holds its backends for its whole length: shared when it names a port,
// alone when it may scan every port. Once the selection has found the chip,
// it also holds the port the chip was found on, which is not always the
// port it asked for.
class PortLocks {
  public:
    enum class Result { Held, Busy, Failed };

    PortLocks() = default;
    ~PortLocks();
    PortLocks(const PortLocks&) = delete;
    PortLocks& operator=(const PortLocks&) = delete;

    // Held, or Busy with the error naming who holds what, or Failed.
    Result TakeBackends(const std::vector<BackendLock>& backends, bool anyPort,
                        const std::string& holder, std::string& error);
    // Shared when the chip is only read: readers exclude only a writer.
    Result TakePort(const std::string& backend, uint32_t port, const std::string& holder,
                    std::string& error, bool exclusive = true);
    // Lets every lock go, as the end of the process would.
    void Release();
    bool Holding() const { return !locks_.empty(); }

  private:
    Result TakeOne(const std::wstring& file, bool exclusive, const std::string& what,
                   const std::string& holder, std::string& error);

    std::vector<std::unique_ptr<ProcessLock>> locks_;
};

}  // namespace sorv
