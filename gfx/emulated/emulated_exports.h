#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sorv {

// One function an emulated driver library exports, with the short name its
// --sim knobs use.
struct ExportedFunction {
    const char* name;
    const char* shortName;
    void* address;
};

// An emulated library's exports: found by name unless the knobs took them
// away, named by either name, and each one's calls counted.
class ExportTable {
  public:
    explicit ExportTable(std::span<const ExportedFunction> functions);

    // The exported name for a name or a short name; empty when unknown.
    std::string NameOf(const std::string& name) const;
    std::string ShortNames() const;
    void* Resolve(const char* name, const std::vector<std::string>& missing) const;
    // The number of this call of the function, from 1.
    uint32_t CountCall(const char* name);

  private:
    std::span<const ExportedFunction> functions_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, uint32_t>> counts_;
};

}  // namespace sorv
