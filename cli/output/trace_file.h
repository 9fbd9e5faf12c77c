#pragma once

#include <memory>
#include <string>

#include "gfx/replay/trace_reader.h"

namespace sorv::cli {

// A recorded trace's lines: a plain .jsonl, or gzip'd (the golden traces
// are; several gzip members read as one), up to a cap on what it unpacks
// to and on a line, one line held at a time. nullptr with the reason for a
// file that cannot be opened at all.
std::unique_ptr<TraceLines> OpenTraceFile(const std::wstring& path, std::string& problem);

}  // namespace sorv::cli
