/*
 * Parses short text settings into the nvapi structures that describe a display or a driver fault.
 * Malformed text gives nullopt without a reason, so wording the error is left to the caller. A
 * display is read from left to right, each token changing the same DisplaySpec, while the fault
 * parsers cut their optional numbers off the end with SplitLast and fill in defaults.
 */
#include "cli/nvidia_knobs.h"

#include <sstream>

#include "cli/dotted_number.h"

namespace sorv::cli {
namespace {

// The sign is taken off first and the rest limited to 0x7FFFFFFF, so neither the cast nor the
// negation can overflow. The lowest int32_t, -2147483648, can therefore not be given.
std::optional<int32_t> ParseSigned(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const auto n = ParseNumber(negative ? text.substr(1) : text, 0x7FFFFFFF);
    if (!n) return std::nullopt;
    return negative ? -static_cast<int32_t>(*n) : static_cast<int32_t>(*n);
}

// The text before and after the last `mark`; all of it before when absent.
std::pair<std::string, std::string> SplitLast(const std::string& text, char mark) {
    const auto at = text.rfind(mark);
    // The second part is empty both for "5" and for "5@", so callers treat a mark with nothing
    // after it as absent.
    if (at == std::string::npos) return {text, ""};
    return {text.substr(0, at), text.substr(at + 1)};
}

// Writes straight into d and may leave it partly changed on false; ParseDisplay then drops the
// whole spec. A flag must come without '=' and a setting with one, so "dp=1" and a bare "nodes"
// are both refused.
bool ApplyToken(const std::string& token, nvapi::DisplaySpec& d) {
    const auto eq = token.find('=');
    const std::string key = token.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : token.substr(eq + 1);
    if (eq == std::string::npos) {
        if (key == "dp" || key == "hdmi") {
            d.displayPort = key == "dp";
            // Replaces the whole list, so order matters: "hdmi+conn=5" ends with connector 5,
            // "conn=5+hdmi" with 97. The dp flag leaves the list alone.
            if (key == "hdmi") d.connectors = {97};
        } else if (key == "off") {
            d.connected = false;
        } else if (key == "mst") {
            d.mstRoot = true;
        } else if (key == "chip") {
            d.chip = true;
        } else {
            return false;
        }
        return true;
    }
    if (key == "nodes") {
        const auto n = ParseNumber(value, 16);
        if (n) d.nodes = static_cast<uint32_t>(*n);
        return n.has_value();
    }
    if (key == "node") {
        const auto n = ParseSigned(value);
        if (n) d.nodeType = *n;
        return n.has_value();
    }
    if (key == "conn") {
        // The codes replace the earlier list. An empty "conn=" yields no items in the loop and so
        // leaves a display with no connectors.
        d.connectors.clear();
        std::istringstream in(value);
        std::string code;
        while (std::getline(in, code, '/')) {
            const auto n = ParseNumber(code, 0xFFFFFFFF);
            if (!n) return false;
            d.connectors.push_back(static_cast<uint32_t>(*n));
        }
        return true;
    }
    return false;
}

}  // namespace

// For example, "0:hdmi+off" gives GPU 0 with connector 97, not connected. "0" alone keeps the
// other defaults of DisplaySpec. An empty token, as in "0:dp++off", is refused by ApplyToken.
std::optional<nvapi::DisplaySpec> ParseDisplay(const std::string& text) {
    const auto colon = text.find(':');
    const auto gpu = ParseNumber(text.substr(0, colon), nvapi::kMaxPhysicalGpus - 1);
    if (!gpu) return std::nullopt;
    nvapi::DisplaySpec d;
    d.gpu = static_cast<uint32_t>(*gpu);
    if (colon == std::string::npos) return d;
    std::istringstream in(text.substr(colon + 1));
    std::string token;
    while (std::getline(in, token, '+')) {
        if (!ApplyToken(token, d)) return std::nullopt;
    }
    return d;
}

std::optional<nvapi::DriverFaults::Entry> ParseEntryFault(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const uint32_t id = nvapi::EntryByName(text.substr(0, colon));
    const auto [status, nth] = SplitLast(text.substr(colon + 1), '@');
    const auto value = ParseSigned(status);
    const auto n = nth.empty() ? std::optional<uint64_t>(0) : ParseNumber(nth, 0xFFFFFFFF);
    // An id of 0 is taken as an unknown name. Status 0 is NVAPI_OK, which would be no fault, so it
    // is refused too. An nth of 0 is allowed and equals leaving out the "@" part.
    if (id == 0 || !value || !n || *value == 0) return std::nullopt;
    return nvapi::DriverFaults::Entry{id, *value, static_cast<uint32_t>(*n)};
}

std::optional<nvapi::DriverFaults::Reply> ParseReplyFault(const std::string& text) {
    // The count stands last, so it is cut off first: "7@2*3" becomes "7@2" and 3, then status 7
    // and first 2. Plain "7" gets first 1 and count 0. The first reply is number 1, which is why 0
    // is refused below.
    const auto [head, count] = SplitLast(text, '*');
    const auto [status, first] = SplitLast(head, '@');
    const auto s = ParseNumber(status, 0xFFFFFFFF);
    const auto f = first.empty() ? std::optional<uint64_t>(1) : ParseNumber(first, 0xFFFFFFFF);
    const auto c = count.empty() ? std::optional<uint64_t>(0) : ParseNumber(count, 0xFFFFFFFF);
    if (!s || !f || !c || *f == 0) return std::nullopt;
    return nvapi::DriverFaults::Reply{static_cast<uint32_t>(*s), static_cast<uint32_t>(*f),
                                      static_cast<uint32_t>(*c)};
}

}  // namespace sorv::cli
