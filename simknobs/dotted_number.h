#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorv::simknobs {

// "A.B.C" with exactly `parts` numbers, each 0..255, packed A << 16 | B << 8 | C.
std::optional<uint32_t> ParseDotted(const std::string& text, int parts);

// A decimal or 0x-hexadecimal number no larger than max.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max);

}  // namespace sorv::simknobs
