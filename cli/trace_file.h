#pragma once

#include <optional>
#include <string>

namespace sorv::cli {

// A recorded trace's text, read whole: a plain .jsonl, or gzip'd (the
// golden traces are), unpacked up to a cap. nullopt with the reason.
std::optional<std::string> ReadTraceFile(const std::wstring& path, std::string& problem);

}  // namespace sorv::cli
