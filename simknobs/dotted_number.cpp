/*
 * Strict number parsing for the knobs: the text is checked character by character before
 * conversion, and the dotted form puts its parts through the same check with a limit of 255.
 */
#include "simknobs/dotted_number.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace sorv::simknobs {

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    // Decimal, or hexadecimal after 0x; a leading zero is no octal here.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // strtoull itself would take leading spaces and a sign, so -1 must be stopped here.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max) return std::nullopt;
    return v;
}

std::optional<uint32_t> ParseDotted(const std::string& text, int parts) {
    std::istringstream in(text);
    std::string part;
    uint32_t value = 0;
    int n = 0;
    while (std::getline(in, part, '.')) {
        const auto v = ParseNumber(part, 255);
        if (!v || ++n > parts) return std::nullopt;
        // 1.2.3 becomes 0x010203: earlier parts move up by one byte.
        value = value << 8 | static_cast<uint32_t>(*v);
    }
    // getline gives no empty part after a final dot, so 1.2. needs its own test.
    if (n != parts || text.ends_with('.')) return std::nullopt;
    return value;
}

}  // namespace sorv::simknobs
