#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/update_prediction.h"
#include "gfx/gfx_lib.h"
#include "linkcheck/link_check.h"
#include "linkcheck/link_verdict.h"
#include "platform/clock.h"

namespace sorv::cli {

// The images an update would write, for its predicted time.
struct PredictionImages {
    bool iromMode = false;
    const std::vector<uint8_t>* driver = nullptr;  // may be empty for a chip in App mode
    const std::vector<uint8_t>* fw = nullptr;
    uint32_t flashEraseTime = 0;
};

// A link check on one port, judged, and what it makes of an update there.
struct LinkReport {
    linkcheck::LinkMeasure measure;
    double modelUs = 0;  // the same reads on a good link over this backend
    linkcheck::Judgement judgement;
    UpdatePrediction prediction;  // ok only when images were given
    std::string noPrediction;     // why there is none

    bool Poor() const { return judgement.verdict == linkcheck::Verdict::Poor; }
    // The predicted seconds for each byte sent, for a time left; 0: none.
    double SecondsPerByte(uint32_t bytesTotal) const;
};

// Reads only, through gfx on its current port; backend names the path the
// reads take, whose own pauses the model then includes.
LinkReport CheckPortLink(GfxLib& gfx, GfxVendor backend, Clock& clock, uint32_t reads,
                         const std::atomic<bool>* stop, const PredictionImages* images);

// Lines for the terminal and the log.
std::wstring LinkReportText(const LinkReport& r);
// "poor: 3 of 200 reads failed with NACK"
std::string LinkVerdictLine(const LinkReport& r);
nlohmann::json LinkReportJson(const LinkReport& r);

// The check as a run's messages: its step's start and end around the
// report's lines.
std::vector<std::wstring> LinkCheckMessages(const LinkReport& r);

// Why an update refuses a poor link, as its error.
std::string LinkRefusal(const LinkReport& r);

}  // namespace sorv::cli
