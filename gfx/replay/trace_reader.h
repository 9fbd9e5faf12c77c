#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx_lib.h"

namespace sorv {

// One record of a trace file, as written by the tracer.
struct TraceRecord {
    size_t line = 0;  // in the file, from 1
    double timeMs = 0;
    std::string kind;  // "init", "scan", "native-read", ...
    uint32_t address = 0;
    int32_t length = 0;
    std::vector<uint8_t> bytes;
    GfxStatus status = GFX_OK;
    int32_t errorCode = 0;
    std::wstring errorText;
    // init
    std::string backend;
    std::wstring vendor, adapter, driver;
    uint16_t maxReply = 0;
    // scan
    int32_t mode = 0;
    uint32_t port = 0;
    std::wstring output, portType, portStatus;
};

// A trace's lines, one at a time from its start; read twice, once to check
// the whole file and once as it is served, so no more than a line is held.
class TraceLines {
  public:
    virtual ~TraceLines() = default;
    // Back to the first line; false with the problem.
    virtual bool Rewind(std::string& problem) = 0;
    // The next line without its line end; false at the end of the file, or
    // on a read error with the problem said. `unended`: the file ends
    // inside this line (a run killed while writing it).
    virtual bool Next(std::string& line, bool& unended, std::string& problem) = 0;
};

// What a whole read of a trace found: its header, how many records, where
// a replay starts, and how the recorded run ended.
struct RecordedTrace {
    std::string tool;     // the version that wrote it
    std::string backend;  // asked for
    uint32_t port = 0;    // the port the run drove
    size_t records = 0;
    size_t lastLine = 0;          // the last record's line, 0 for none
    size_t firstServed = 0;       // the driven backend's first start: under auto the
                                  // backends tried before it are passed over
    std::optional<int> exitCode;  // how the recorded run ended, when it says
    size_t endLine = 0;           // the end record's line; 0: none was written
    size_t cutAtLine = 0;         // the last line, cut short (a killed run); 0: whole
};

// Reads every line once; nullopt with error set (naming the line) for a
// file that is not a trace of this format.
std::optional<RecordedTrace> ReadTrace(TraceLines& lines, std::string& error);

// A checked trace's records as they are served: record i is read when asked
// for, and those before the ones still wanted are let go.
class TraceRecords {
  public:
    explicit TraceRecords(std::unique_ptr<TraceLines> lines) : lines_(std::move(lines)) {}
    // Record i (0 for the first), or nullptr past the last. Stays valid until
    // records before it are let go.
    const TraceRecord* At(size_t i);
    // Records before i are no longer asked for.
    void LetGoBefore(size_t i);

  private:
    std::unique_ptr<TraceLines> lines_;
    bool started_ = false;
    bool ended_ = false;
    size_t line_ = 0;
    size_t first_ = 0;  // the index of window_.front()
    std::deque<TraceRecord> window_;
};

// A request as the log and errors show it, e.g. "native-write 0x0050E length 1 [55]".
std::string DescribeRequest(std::string_view kind, uint32_t address, int32_t length,
                            const uint8_t* bytes, size_t count);

}  // namespace sorv
