#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gfx/gfx_lib.h"

namespace sorv {

// What a trace file holds, one JSON object a line: first a header naming
// the tool, the backend asked for and the port asked for; then, in the order
// made, each backend's start ("init"), each scan ("scan") and every AUX
// operation, and last how the run ended ("end"). A failed one carries the backend's error code and
// text, so the run can be replayed to the same messages.
inline constexpr int kTraceFormat = 2;
inline constexpr char kTraceMagic[] = "sorvisp-trace";
// How every trace file begins: its header's first field.
inline constexpr char kTraceHeaderStart[] = "{\"trace\":\"sorvisp-trace\"";

// One AUX operation as the caller made it.
struct AuxTrace {
    double timeMs;     // on the clock given to the tracer
    const char* kind;  // "native-read", "native-write", "ddc-read", "ddc-write"
    uint32_t address;  // DPCD address or DDC address
    int32_t length;    // asked for; a DDC read's reply may be shorter
    // Written, or read when the read succeeded; valid only during the sink's call.
    std::span<const uint8_t> bytes;
    GfxStatus status;
    int32_t errorCode = 0;          // when status is not GFX_OK
    std::wstring_view errorText{};  // when status is not GFX_OK
    std::string_view event{};       // an "init" or "scan" record, a whole line
};

std::string TraceHeaderLine(std::string_view backend, uint32_t port, std::string_view connector);
std::string TraceLine(const AuxTrace& t);
// How the run ended (its exit status), the trace's last record.
std::string TraceEndLine(int exitCode);
// The backend's state after Init, as a record.
std::string TraceInitLine(double timeMs, std::string_view backend, GfxStatus status, GfxLib& gfx);
// A scan's request and result, as a record.
std::string TraceScanLine(double timeMs, int32_t mode, uint8_t ddcAddress, uint32_t askedPort,
                          uint32_t port, GfxStatus status, const std::wstring& output, GfxLib& gfx);

}  // namespace sorv
