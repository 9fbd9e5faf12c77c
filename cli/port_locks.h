#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_lock.h"

namespace sorv::cli {

// Keeps two programs off one chip: a verb holds its backends and port for
// its whole run. A verb on one port shares its backend with verbs on other
// ports; one that may scan every port (port 0) holds the backend alone.
class PortLocks {
  public:
    PortLocks() = default;
    ~PortLocks();
    PortLocks(const PortLocks&) = delete;
    PortLocks& operator=(const PortLocks&) = delete;

    // 0, or the exit status with the error naming who holds what.
    int Take(const std::vector<std::string>& backends, uint32_t port, const std::string& holder,
             std::string& error);

  private:
    int TakeOne(const std::wstring& file, bool exclusive, const std::string& what,
                const std::string& holder, std::string& error);

    std::vector<std::unique_ptr<ProcessLock>> locks_;
};

}  // namespace sorv::cli
