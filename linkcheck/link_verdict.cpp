/*
 * Turns a LinkMeasure into a verdict with a one-line reason. Judge first scales each answered read
 * by its own expected time, then tests in order of severity: no reads, failed reads, a slow tail,
 * a slow median. The first test that applies supplies the reason, with times worded by
 * DurationText.
 */
#include "linkcheck/link_verdict.h"

#include <fmt/format.h>

#include <vector>

namespace sorv::linkcheck {
namespace {

// "1 read", "200 reads".
std::string Reads(size_t n) {
    return fmt::format("{} read{}", n, n == 1 ? "" : "s");
}

}  // namespace

// The return after the switch covers a value outside the enumeration, which then counts as the
// worst verdict.
const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Good:
            return "good";
        case Verdict::Marginal:
            return "marginal";
        case Verdict::Poor:
            return "poor";
    }
    return "poor";
}

// Fewer decimals as the time grows: 240 us gives "0.24 ms", 4100 gives "4.1 ms", 12000 gives "12
// ms" and 1250000 gives "1.25 s". The tests must run from the largest threshold down.
std::string DurationText(double us) {
    if (us >= 1e6) return fmt::format("{:.2f} s", us / 1e6);
    if (us >= 1e4) return fmt::format("{:.0f} ms", us / 1e3);
    if (us >= 1e3) return fmt::format("{:.1f} ms", us / 1e3);
    return fmt::format("{:.2f} ms", us / 1e3);
}

Judgement Judge(const LinkMeasure& m, double pauseUs) {
    Judgement j;
    std::vector<double> ratios;
    // Dividing read by read keeps the different lengths comparable. A read of 900 us against a
    // model of 200 and a pause of 100 has ratio 3.0, which is not above kMarginalMedianRatio.
    for (const ReadTime& t : m.answered)
        ratios.push_back(t.us / (t.modelUs + pauseUs));
    j.medianRatio = Quantile(ratios, 0.5);
    j.p99Ratio = Quantile(ratios, 0.99);
    // Without this test an empty measure would have ratios of 0 and pass as good.
    if (m.tried == 0) {
        j.verdict = Verdict::Poor;
        j.reason = "no read was made";
        return j;
    }
    if (m.failed > 0) {
        j.verdict = Verdict::Poor;
        if (m.failures.size() == 1) {
            j.reason = fmt::format("{} of {} failed with {}", m.failed, Reads(m.tried),
                                   m.failures.front().kind);
        } else {
            std::string kinds;
            // Several kinds are listed most frequent first, as in "5 of 200 reads failed (3 NACK,
            // 2 status 5)".
            for (const FailureKind& k : m.failures)
                kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", k.count, k.kind);
            j.reason = fmt::format("{} of {} failed ({})", m.failed, Reads(m.tried), kinds);
        }
        return j;
    }
    // The tail is tested before the median, so a link over both limits is explained by its 99th
    // percentile. The time and the ratio in the text are separate quantiles and need not come from
    // the same read.
    if (j.p99Ratio > kMarginalP99Ratio) {
        j.verdict = Verdict::Marginal;
        j.reason = fmt::format("99th percentile {}, {:.0f} × a good link's time",
                               DurationText(m.p99Us), j.p99Ratio);
    } else if (j.medianRatio > kMarginalMedianRatio) {
        j.verdict = Verdict::Marginal;
        j.reason = fmt::format("median {}, {:.1f} × a good link's time", DurationText(m.medianUs),
                               j.medianRatio);
    } else {
        j.reason = fmt::format("{}, none failed; median {}, {:.1f} × a good link's time",
                               Reads(m.tried), DurationText(m.medianUs), j.medianRatio);
    }
    return j;
}

}  // namespace sorv::linkcheck
