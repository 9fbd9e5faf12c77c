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
    static constexpr size_t kNoText = static_cast<size_t>(-1);
    struct Record {
        double timeMs;
        const char* kind;
        uint32_t address;
        int32_t length;
        GfxStatus status;
        int32_t errorCode;
        size_t first;  // its bytes in bytes_
        size_t count;
        size_t text;  // its error text, or its whole line for an event, in texts_
    };
    std::mutex mutex_;
    std::vector<Record> records_;
    std::vector<uint8_t> bytes_;
    std::vector<std::wstring> texts_;
};

}  // namespace sorv::cli
