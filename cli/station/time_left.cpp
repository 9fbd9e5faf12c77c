#include "cli/station/time_left.h"

#include <fmt/format.h>

namespace sorv::cli {
namespace {

// Half a second of bytes tells a rate; with a prediction to go by, the rate
// seen waits until it has settled over a few windows.
constexpr double kRateAfterSeconds = 0.5;
constexpr double kRateOverPredictionAfterSeconds = 3.0;

std::string MinutesSeconds(double seconds) {
    const auto left = static_cast<long>(seconds);
    return fmt::format("{}:{:02}", left / 60, left % 60);
}

}  // namespace

std::string TimeLeftText(uint64_t bytesLeft, uint64_t movedBytes, double movedSeconds,
                         double predictedSecondsPerByte) {
    const double settle =
        predictedSecondsPerByte > 0 ? kRateOverPredictionAfterSeconds : kRateAfterSeconds;
    if (movedBytes > 0 && movedSeconds > settle)
        return MinutesSeconds(movedSeconds * static_cast<double>(bytesLeft) /
                              static_cast<double>(movedBytes));
    if (predictedSecondsPerByte > 0)
        return MinutesSeconds(predictedSecondsPerByte * static_cast<double>(bytesLeft));
    return "--:--";
}

}  // namespace sorv::cli
