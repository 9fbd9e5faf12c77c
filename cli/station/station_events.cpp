#include "cli/station/station_events.h"

#include <cstdio>
#include <string_view>

#include "cli/output/json_fields.h"
#include "cli/update/update_steps.h"

namespace sorv::cli {
namespace {

// How the engine closes a step, and the result the step's end event gives.
struct StepEnd {
    std::string_view text;
    const char* result;
};
constexpr StepEnd kStepEnds[] = {
    {"done!", "done"},
    {"failed!", "failed"},
    {"timed out!", "timed out"},
};
constexpr std::string_view kGoingOn = "; going on.";
// Steps whose messages name them for a person.
struct StepName {
    std::string_view message;
    const char* step;
};
constexpr StepName kStepNames[] = {{"Link check", "linkcheck"}};
constexpr StepEnd kLinkCheckStopped{"stopped!", "stopped"};

}  // namespace

void StationEvents::Emit(nlohmann::ordered_json event, const LocalTime& now) {
    if (!On()) return;
    // The stream's own start leads its first line, so the file is known as ours.
    nlohmann::ordered_json line;
    if (seq_ == 0) line["events"] = "sorvisp-events";
    line["seq"] = ++seq_;
    line["time"] = IsoTime(now);
    for (auto& [key, value] : event.items())
        line[key] = value;
    const std::string text = JsonText(line, -1) + "\n";
    if (lock_ != nullptr) {
        failed_ = !lock_->Append(text) || failed_;
        return;
    }
    // A line controller reads it as it comes.
    failed_ = std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
              std::fflush(stdout) != 0 || failed_;
}

std::optional<StepMark> StepOf(const std::string& message) {
    std::string text = message;
    // Without its time stamp and line end.
    if (text.starts_with("[")) {
        if (const size_t close = text.find("] "); close != std::string::npos)
            text.erase(0, close + 2);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t dots = text.rfind("... ");
    if (dots == std::string::npos) return std::nullopt;
    std::string step = text.substr(0, dots);
    for (const StepName& n : kStepNames) {
        if (step == n.message) step = n.step;
    }
    const std::string what = text.substr(dots + 4);
    if (what == kLinkCheckStopped.text) return StepMark{false, step, kLinkCheckStopped.result};
    if (what == "started") return StepMark{true, step, ""};
    for (const StepEnd& end : kStepEnds) {
        if (what == end.text) return StepMark{false, step, end.result};
    }
    // "Sorv still shows it; going on.": the run goes on past the step.
    if (what.ends_with(kGoingOn)) return StepMark{false, step, "going on"};
    return std::nullopt;
}

}  // namespace sorv::cli
