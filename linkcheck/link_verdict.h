#pragma once

#include <string>

#include "linkcheck/link_check.h"

namespace sorv::linkcheck {

enum class Verdict { Good, Marginal, Poor };
const char* VerdictName(Verdict verdict);  // "good", "marginal", "poor"

// Where a link stops being good, against "the model": the link model's time
// for the same reads plus the pauses the backend itself takes around each.
// Any failed read makes a link poor: an update makes tens of thousands of
// transactions and the first that fails ends it, so a failure rate that a
// few hundred reads can see fails nearly every update. Slowness alone only
// lengthens the run.
inline constexpr double kMarginalMedianRatio = 3.0;
inline constexpr double kMarginalP99Ratio = 10.0;

struct Judgement {
    Verdict verdict = Verdict::Good;
    std::string reason;  // "3 of 400 reads failed with ETIMEDOUT"
    double medianRatio = 0;
    double p99Ratio = 0;
};

// pauseUs: what the backend itself adds to each read on a good link. Each
// read is held to the link model for its size plus that pause.
Judgement Judge(const LinkMeasure& m, double pauseUs);

// "0.24 ms", "4.1 ms", "1.25 s".
std::string DurationText(double us);

}  // namespace sorv::linkcheck
