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

// A call an emulated library fails: the function by its exported or short
// name, the result returned instead of the answer, and that call only (from
// 1) or every call with 0.
template <class Result>
struct CallFault {
    std::string function;
    Result result;
    uint32_t nth;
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

    // The knobs' names, short or exported, as the exported ones the
    // library is asked by.
    template <class Result>
    void NameFaults(std::vector<std::string>& missing,
                    std::vector<CallFault<Result>>& calls) const {
        for (std::string& name : missing)
            name = NameOf(name);
        for (CallFault<Result>& c : calls)
            c.function = NameOf(c.function);
    }
    // Counts the call and gives the result a fault sets for it, else `ok`.
    template <class Result>
    Result Fault(const char* function, const std::vector<CallFault<Result>>& calls, Result ok) {
        const uint32_t nth = CountCall(function);
        for (const CallFault<Result>& c : calls) {
            if (c.function == function && (c.nth == 0 || c.nth == nth)) return c.result;
        }
        return ok;
    }

  private:
    std::span<const ExportedFunction> functions_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, uint32_t>> counts_;
};

}  // namespace sorv
