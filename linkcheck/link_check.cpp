/*
 * Times native AUX reads on the current port and boils them down to figures that a verdict can be
 * drawn from. MeasureLink drives the reads one after another, and each ends up either as an
 * answered time paired with the link model's time for its length, or as a count under the kind
 * that FailureKindOf derives. Quantile then turns the answered times into a median and a 99th
 * percentile, so failed reads never distort the timing figures.
 */
#include "linkcheck/link_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <map>
#include <numeric>

#include "platform/utf8.h"
#include "sim/aux_link.h"

namespace sorv::linkcheck {
namespace {

const char* StatusName(GfxStatus status) {
    switch (status) {
        case GFX_NOT_AVAILABLE:
            return "not available";
        case GFX_BAD_ARGUMENT:
            return "bad argument";
        case GFX_BAD_MODE:
            return "bad mode";
        case GFX_NOT_FOUND:
            return "not found";
        case GFX_BAD_REPLY:
            return "bad reply";
        default:
            return "driver error";
    }
}

}  // namespace

// Works on its own sorted copy, so the caller's order is kept. For five values and q 0.5 the rank
// is ceil(2.5) = 3, the third smallest. The clamp keeps q = 0 on the first value. With fewer than
// 100 values the 0.99 quantile is simply the largest.
double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double ModelReadUs(uint32_t length) {
    return static_cast<double>(sim::AuxLinkUs(0, length, true));
}

// Backends end their texts with the driver's own word in parentheses
// ("(NACK)", "(ETIMEDOUT: Connection timed out)", "(5)"): that word is the
// kind; a bare number is the driver's status.
std::string FailureKindOf(GfxStatus status, int32_t code, const std::wstring& text) {
    if (status != GFX_DRIVER_ERROR) return StatusName(status);
    const size_t open = text.find(L'(');
    const size_t close = open == std::wstring::npos ? open : text.find(L')', open);
    if (close != std::wstring::npos && close > open + 1) {
        std::wstring word = text.substr(open + 1, close - open - 1);
        word = word.substr(0, word.find(L':'));
        // The text after a colon is already cut off, so "(ETIMEDOUT: Connection timed out)" gives
        // "ETIMEDOUT", while "(5)" is all digits and gives "status 5".
        if (std::all_of(word.begin(), word.end(), [](wchar_t c) { return std::iswdigit(c); }))
            return "status " + ToUtf8(word);
        return ToUtf8(word);
    }
    // Reached when there is no closed pair of parentheses or nothing between them. The cast prints
    // a negative code as its 32-bit pattern, so -1 reads 0xFFFFFFFF.
    return fmt::format("code 0x{:X}", static_cast<uint32_t>(code));
}

LinkMeasure MeasureLink(GfxLib& gfx, Clock& clock, uint32_t reads, const std::atomic<bool>* stop) {
    LinkMeasure m;
    std::vector<double> answered;
    answered.reserve(reads);
    std::map<std::string, FailureKind> kinds;
    double modelSum = 0;
    const auto frequency = static_cast<double>(clock.CounterFrequency());
    // Holds the longest entry of kCheckedRanges, 16 bytes; a longer range there needs a larger
    // buffer here.
    uint8_t buffer[16] = {};
    for (uint32_t i = 0; i < reads; ++i) {
        if (stop != nullptr && stop->load()) {
            m.stopped = true;
            break;
        }
        const CheckedRange& r = kCheckedRanges[i % std::size(kCheckedRanges)];
        // Cleared before each read, outside the timed part, so that a code and text fetched after
        // a failure belong to this read.
        gfx.ClearError();
        const int64_t start = clock.CounterNow();
        const GfxStatus status = gfx.NativeAuxRead(r.address, buffer, static_cast<int32_t>(r.length));
        // Counter ticks to microseconds: 2400 ticks at 10 MHz are 240 us.
        const double us = static_cast<double>(clock.CounterNow() - start) * 1e6 / frequency;
        ++m.tried;
        modelSum += ModelReadUs(r.length);
        if (status == GFX_OK) {
            answered.push_back(us);
            m.answered.push_back({us, ModelReadUs(r.length)});
            continue;
        }
        ++m.failed;
        const int32_t code = gfx.GetErrorCode();
        const std::wstring text = gfx.GetErrorText();
        FailureKind& k = kinds[FailureKindOf(status, code, text)];
        // The map creates a kind with count 0, so only its first failure fills in the details;
        // later ones just add to the count.
        if (k.count++ == 0) {
            k.kind = FailureKindOf(status, code, text);
            k.status = status;
            k.code = code;
            k.text = ToUtf8(text.substr(0, text.find_first_of(L"\r\n")));
        }
    }
    gfx.ClearError();
    for (auto& [name, k] : kinds)
        m.failures.push_back(k);
    // The map hands the kinds over in name order, and the stable sort keeps that order among equal
    // counts.
    std::stable_sort(m.failures.begin(), m.failures.end(),
                     [](const FailureKind& a, const FailureKind& b) { return a.count > b.count; });
    // The model average covers failed reads too, unlike the measured figures below. Nothing was
    // tried when reads is 0 or stop was set from the start.
    if (m.tried > 0) m.modelUs = modelSum / m.tried;
    if (!answered.empty()) {
        m.medianUs = Quantile(answered, 0.5);
        m.p99Us = Quantile(answered, 0.99);
        m.maxUs = *std::max_element(answered.begin(), answered.end());
        m.meanUs = std::accumulate(answered.begin(), answered.end(), 0.0) /
                   static_cast<double>(answered.size());
    }
    return m;
}

}  // namespace sorv::linkcheck
