#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_lock.h"

namespace sorv::cli {

// Keeps two programs off one chip. A verb holds its backends for its whole
// run: shared when it names a port, alone when it may scan every port. Once
// the selection has found the chip, the verb also holds the port the chip
// was found on, which is not always the port it asked for.
class PortLocks {
  public:
    PortLocks() = default;
    ~PortLocks();
    PortLocks(const PortLocks&) = delete;
    PortLocks& operator=(const PortLocks&) = delete;

    // 0, or the exit status with the error naming who holds what.
    int TakeBackends(const std::vector<std::string>& backends, bool anyPort,
                     const std::string& holder, std::string& error);
    int TakePort(const std::string& backend, uint32_t port, const std::string& holder,
                 std::string& error);

  private:
    int TakeOne(const std::wstring& file, bool exclusive, const std::string& what,
                const std::string& holder, std::string& error);

    std::vector<std::unique_ptr<ProcessLock>> locks_;
};

}  // namespace sorv::cli
