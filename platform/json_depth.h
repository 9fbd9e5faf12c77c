#pragma once
// A JSON text's nesting, counted before it is parsed: a parsed document is
// copied and printed by recursion, so a line nested thousands deep would
// exhaust the stack. Records of this tool nest a few levels.
#include <cstddef>
#include <string_view>

namespace sorv {

inline constexpr size_t kJsonDepthMax = 64;

// Whether no array or object in `text` lies deeper than `max` (strings and
// their escapes skipped). Says nothing else of the text's validity.
bool JsonDepthWithin(std::string_view text, size_t max = kJsonDepthMax);

}  // namespace sorv
