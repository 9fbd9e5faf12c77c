#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "gfx/tracing_gfx.h"

namespace sorv::cli {

// AUX operations as a run makes them, kept raw: the run's thread only copies
// them, and the thread that writes the trace turns them into lines.
class TraceBuffer {
  public:
    void Add(const AuxTrace& t);
    // The lines of everything added since the last call.
    std::string TakeLines();

  private:
    struct Record {
        double timeMs;
        const char* kind;
        uint32_t address;
        int32_t length;
        GfxStatus status;
        size_t first;  // its bytes in bytes_
        size_t count;
    };
    std::mutex mutex_;
    std::vector<Record> records_;
    std::vector<uint8_t> bytes_;
};

}  // namespace sorv::cli
