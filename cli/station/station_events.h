#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/process_lock.h"

namespace sorv::cli {

// How an events file begins: its first event, the station's start.
inline constexpr char kEventsStart[] = "{\"events\":\"sorvisp-events\"";

// A station's live event stream (--events): one JSON object a line, written
// as things happen, each with its sequence number (from 1) and the time.
class StationEvents {
  public:
    // Off until one of these.
    void ToFile(ProcessLock& lock) { lock_ = &lock; }
    void ToStdout() { stdout_ = true; }
    bool On() const { return lock_ != nullptr || stdout_; }
    // Adds "seq" and "time" after the fields given, and writes the line.
    void Emit(nlohmann::ordered_json event, const LocalTime& now);
    // A write failed: the stream is incomplete.
    bool Failed() const { return failed_; }

  private:
    ProcessLock* lock_ = nullptr;
    bool stdout_ = false;
    bool failed_ = false;
    uint64_t seq_ = 0;
};

// What a run's message says of its steps: "Erasing flash... started" starts
// the step "Erasing flash"; "... done!", "... failed!", "... timed out!" or
// "...; going on." ends it.
struct StepMark {
    bool start;
    std::string step;
    std::string result;  // "done", "failed", "timed out", "going on"; empty for a start
};
std::optional<StepMark> StepOf(const std::string& message);

}  // namespace sorv::cli
