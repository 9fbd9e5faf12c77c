/*
 * Measures a port's link, judges it against the model of a good one and, given images, predicts an
 * update's time there. CheckPortLink does all of this and fills one LinkReport; the other
 * functions only turn that report into a verdict line, a refusal, terminal text, run messages or
 * JSON. When the prediction is not ok, noPrediction holds the reason, and both the text and the
 * JSON print it.
 */
#include "cli/update/link_report.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/program_name.h"
#include "platform/utf8.h"

namespace sorv::cli {

using linkcheck::DurationText;

double LinkReport::SecondsPerByte(uint32_t bytesTotal) const {
    if (!prediction.ok || bytesTotal == 0) return 0;
    return prediction.sendingSeconds / bytesTotal;
}

LinkReport CheckPortLink(GfxLib& gfx, GfxVendor backend, Clock& clock, uint32_t reads,
                         const std::atomic<bool>* stop, const PredictionImages* images) {
    LinkReport r;
    r.measure = linkcheck::MeasureLink(gfx, clock, reads, stop);
    // The backend's own pauses come on top of the link model's time.
    r.modelUs = std::max(r.measure.modelUs, ModelPath(backend).readUs);
    // Judge gets only what the backend adds to the link model: with 400 us for the link and 1000
    // us for the backend, modelUs is 1000 and the extra is 600; with 300 us for the backend it is
    // 0.
    r.judgement = linkcheck::Judge(r.measure, r.modelUs - r.measure.modelUs);
    // A caller that sets fw must also point driver at a vector, an empty one if there is no
    // driver, since both are dereferenced below.
    if (images == nullptr || images->fw == nullptr) {
        r.noPrediction = "no F/W file: give --fw for the update's predicted time";
    } else if (r.measure.meanUs <= 0) {
        r.noPrediction = "no read was answered";
    } else {
        // The last argument is the link's mean excess over the model for each read; it is negative
        // when the reads were faster than the model.
        r.prediction = PredictUpdate(backend, images->iromMode, *images->driver, *images->fw,
                                     images->flashEraseTime, r.measure.meanUs - r.modelUs);
        if (!r.prediction.ok) r.noPrediction = "the images could not be run on the emulation";
    }
    return r;
}

std::string LinkVerdictLine(const LinkReport& r) {
    return fmt::format("{}: {}", linkcheck::VerdictName(r.judgement.verdict), r.judgement.reason);
}

// The text says that nothing was written, so it fits only a refusal made before the first write.
std::string LinkRefusal(const LinkReport& r) {
    return fmt::format("link check: {}; nothing was written ({} linkcheck shows the figures)",
                       LinkVerdictLine(r), kCliName);
}

std::vector<std::wstring> LinkCheckMessages(const LinkReport& r) {
    std::vector<std::wstring> messages = {L"Link check... started\r\n"};
    std::wstring text = LinkReportText(r);
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(L"\r\n", start);
        // If no line end is found, end is npos and the count is larger than what is left, so
        // substr takes the rest.
        messages.push_back(text.substr(start, end - start) + L"\r\n");
        // The 2 steps over the CR and LF. A report that ends in a line end brings start to
        // text.size(), so no empty message follows.
        start = end == std::wstring::npos ? text.size() : end + 2;
    }
    // Stopped is tested first: a check cut off by the user's stop is not called failed, even if
    // the reads made so far were judged poor.
    messages.push_back(r.measure.stopped ? L"Link check... stopped!\r\n"
                       : r.Poor()        ? L"Link check... failed!\r\n"
                                         : L"Link check... done!\r\n");
    return messages;
}

std::wstring LinkReportText(const LinkReport& r) {
    const linkcheck::LinkMeasure& m = r.measure;
    std::string text = fmt::format(
        "Link check: {} {} of DPCD 0x00000 (16 bytes) and 0x00500 (12 bytes), {} failed\r\n",
        m.tried, m.tried == 1 ? "read" : "reads", m.failed);
    for (const linkcheck::FailureKind& k : m.failures)
        text += fmt::format("  {} × {}: {}\r\n", k.count, k.kind, k.text);
    // If every read failed there is no latency to show, and the line is left out.
    if (m.tried > m.failed) {
        text += fmt::format(
            "Latency: median {}, 99th percentile {}, max {}; the median {:.1f} × and the 99th "
            "percentile {:.1f} × a good link's time ({} a read)\r\n",
            DurationText(m.medianUs), DurationText(m.p99Us), DurationText(m.maxUs),
            r.judgement.medianRatio, r.judgement.p99Ratio, DurationText(r.modelUs));
    }
    text += "Verdict: " + LinkVerdictLine(r) + "\r\n";
    if (r.prediction.ok) {
        // With 66 s here and 60 s on a good link the line ends in "+6.0 s, 10 %"; with 54 s it is
        // "-6.0 s, -10 %". The seconds get their sign apart from the number, so that a plus is
        // shown too.
        const double more = r.prediction.seconds - r.prediction.modelSeconds;
        text += fmt::format(
            "Predicted update time: {:.1f} s on this link, {:.1f} s on a good one ({}{:.1f} s, "
            "{:.0f} %)\r\n",
            r.prediction.seconds, r.prediction.modelSeconds, more < 0 ? "-" : "+", std::fabs(more),
            r.prediction.modelSeconds > 0 ? 100.0 * more / r.prediction.modelSeconds : 0.0);
    } else {
        text += "Predicted update time: none (" + r.noPrediction + ")\r\n";
    }
    return FromUtf8(text);
}

nlohmann::json LinkReportJson(const LinkReport& r) {
    const linkcheck::LinkMeasure& m = r.measure;
    nlohmann::json failures = nlohmann::json::array();
    for (const linkcheck::FailureKind& k : m.failures) {
        failures.push_back(
            {{"kind", k.kind}, {"count", k.count}, {"code", k.code}, {"text", k.text}});
    }
    // Keeps one decimal of a microsecond: 123.46 becomes 123.5.
    const auto round = [](double us) { return std::round(us * 10) / 10; };
    nlohmann::json doc = {
        {"reads", m.tried},
        {"failed", m.failed},
        {"failures", failures},
        {"latencyUs",
         {{"median", round(m.medianUs)},
          {"p99", round(m.p99Us)},
          {"max", round(m.maxUs)},
          {"mean", round(m.meanUs)}}},
        {"modelUs", round(r.modelUs)},
        {"linkModelUs", round(m.modelUs)},
        {"medianRatio", std::round(r.judgement.medianRatio * 100) / 100},
        {"p99Ratio", std::round(r.judgement.p99Ratio * 100) / 100},
        {"verdict", linkcheck::VerdictName(r.judgement.verdict)},
        {"reason", r.judgement.reason},
        {"stopped", m.stopped},
    };
    if (r.prediction.ok) {
        doc["prediction"] = {{"seconds", std::round(r.prediction.seconds * 100) / 100},
                             {"modelSeconds", std::round(r.prediction.modelSeconds * 100) / 100},
                             {"transactions", r.prediction.transactions}};
    } else {
        // The key stays present as null, and noPrediction is written only in this case.
        doc["prediction"] = nullptr;
        doc["noPrediction"] = r.noPrediction;
    }
    return doc;
}

}  // namespace sorv::cli
