#pragma once

#include <cstdint>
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

struct RecordedTrace {
    std::string tool;     // the version that wrote it
    std::string backend;  // asked for
    uint32_t port = 0;    // asked for
    std::vector<TraceRecord> records;
    std::optional<int> exitCode;  // how the recorded run ended, when it says
    size_t cutAtLine = 0;         // the last line, cut short (a killed run); 0: whole
};

// Reads a trace file's text; nullopt with error set (naming the line) for a
// file that is not a trace of this format.
std::optional<RecordedTrace> ReadTrace(std::string_view text, std::string& error);

// A request as the log and errors show it, e.g. "native-write 0x0050E length 1 [55]".
std::string DescribeRequest(std::string_view kind, uint32_t address, int32_t length,
                            const uint8_t* bytes, size_t count);

}  // namespace sorv
