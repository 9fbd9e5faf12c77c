#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "gfx/emulated/fault_series.h"

namespace sorv::simknobs {

// Value forms shared by the emulated drivers' --sim knobs.

// Calls part(text) for each non-empty piece between marks; false on the
// first piece it refuses.
template <class Part>
bool ForEachPart(const std::string& text, char mark, Part part) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(mark, start), text.size());
        if (end > start && !part(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// A decimal or 0x-hexadecimal number, possibly negative.
std::optional<int32_t> ParseSigned(const std::string& text);
// The text before and after the last `mark`; all of it before when absent.
std::pair<std::string, std::string> SplitLast(const std::string& text, char mark);

// Whether a count mark (@, * or %) has no number after it: "0%", "2@20*".
bool HasBareMark(const std::string& text);

// "VALUE[@N][*COUNT][%EVERY]": a value given from the Nth event on (1 by
// default, EVERY with %EVERY) for COUNT events (0, the default: for good),
// each EVERYth of them; every emulated driver's series faults.
std::optional<FaultSeries> ParseSeries(const std::string& text);

// "NAME:VALUE[@N]": the value for that call only, or every call (N = 0).
struct NamedFault {
    std::string name;
    int32_t value;
    uint32_t nth;
};
std::optional<NamedFault> ParseNamedFault(const std::string& text);

}  // namespace sorv::simknobs
