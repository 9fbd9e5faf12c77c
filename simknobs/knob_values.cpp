/*
 * Reads the value forms shared by the knobs. SplitLast peels the marks off from the right, and
 * ParseNumber reads the pieces under a limit that fits the field they go to. HasBareMark has to
 * run before the split, since SplitLast gives the same empty text for a missing mark and for one
 * with nothing after it.
 */
#include "simknobs/knob_values.h"

#include "simknobs/dotted_number.h"

namespace sorv::simknobs {

std::optional<int32_t> ParseSigned(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    // This limit keeps both the cast and the negation within int32_t.
    const auto n = ParseNumber(negative ? text.substr(1) : text, 0x7FFFFFFF);
    if (!n) return std::nullopt;
    return negative ? -static_cast<int32_t>(*n) : static_cast<int32_t>(*n);
}

std::pair<std::string, std::string> SplitLast(const std::string& text, char mark) {
    const auto at = text.rfind(mark);
    if (at == std::string::npos) return {text, ""};
    return {text.substr(0, at), text.substr(at + 1)};
}

bool HasBareMark(const std::string& text) {
    const auto mark = [](char c) { return c == '@' || c == '*' || c == '%'; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (mark(text[i]) && (i + 1 == text.size() || mark(text[i + 1]))) return true;
    }
    return false;
}

std::optional<FaultSeries> ParseSeries(const std::string& text) {
    // A mark with no number after it would be read as its default.
    if (HasBareMark(text)) return std::nullopt;
    // The order is fixed by the form: "5@20*3%2" gives value 5, first 20, count 3, every 2. "5%4"
    // starts at 4 and has count 0.
    const auto [series, every] = SplitLast(text, '%');
    const auto [head, count] = SplitLast(series, '*');
    const auto [value, first] = SplitLast(head, '@');
    const auto v = ParseNumber(value, 0xFFFFFFFF);
    const auto c = count.empty() ? std::optional<uint64_t>(0) : ParseNumber(count, 0xFFFFFFFF);
    const auto e = every.empty() ? std::optional<uint64_t>(1) : ParseNumber(every, 0xFFFF);
    // At a rate, the first to fail is the EVERYth unless told.
    const auto f = !first.empty() ? ParseNumber(first, 0xFFFFFFFF) : e;
    if (!v || !f || !c || !e || *f == 0 || *e == 0) return std::nullopt;
    return FaultSeries{static_cast<uint32_t>(*v), static_cast<uint32_t>(*f),
                       static_cast<uint32_t>(*c), static_cast<uint32_t>(*e)};
}

std::optional<NamedFault> ParseNamedFault(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || HasBareMark(text.substr(colon + 1))) return std::nullopt;
    // "read:-5@2" gives read, -5 and 2. A value of 0 is refused below.
    const auto [value, nth] = SplitLast(text.substr(colon + 1), '@');
    const auto v = ParseSigned(value);
    const auto n = nth.empty() ? std::optional<uint64_t>(0) : ParseNumber(nth, 0xFFFFFFFF);
    if (!v || !n || *v == 0) return std::nullopt;
    return NamedFault{text.substr(0, colon), *v, static_cast<uint32_t>(*n)};
}

}  // namespace sorv::simknobs
