#include "simknobs/dotted_number.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace sorv::simknobs {

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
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
        value = value << 8 | static_cast<uint32_t>(*v);
    }
    if (n != parts || text.ends_with('.')) return std::nullopt;
    return value;
}

}  // namespace sorv::simknobs
