#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx_lib.h"
#include "platform/clock.h"

namespace sorv::linkcheck {

// What the check reads: registers every DisplayPort receiver answers without
// side effects. The kernel reads the receiver capabilities itself before its
// own accesses; the branch identification is what identifies the chip.
struct CheckedRange {
    uint32_t address;
    uint32_t length;
};
inline constexpr CheckedRange kCheckedRanges[] = {
    {0x00000, 16},  // receiver capabilities
    {0x00500, 12},  // branch device identification, 0x500..0x50B
};
inline constexpr uint32_t kDefaultReads = 200;
inline constexpr uint32_t kMaxReads = 100000;

// Failed reads of one kind, in the backend's own words.
struct FailureKind {
    std::string kind;  // "NACK", "ETIMEDOUT", "status 5", "code 0x1"
    GfxStatus status = GFX_OK;
    int32_t code = 0;
    std::string text;  // the first one's whole error text
    uint32_t count = 0;
};

// One answered read: its time, and the link model's for its size.
struct ReadTime {
    double us;
    double modelUs;
};

// The link as a number of reads found it.
struct LinkMeasure {
    uint32_t tried = 0;
    uint32_t failed = 0;
    std::vector<FailureKind> failures;  // most frequent first
    // Over the reads that were answered, in microseconds.
    double medianUs = 0;
    double p99Us = 0;
    double maxUs = 0;
    double meanUs = 0;
    // What the link model gives the same reads, on average.
    double modelUs = 0;
    std::vector<ReadTime> answered;
    bool stopped = false;  // a stop request cut it short
};

// The link model's time for a native read of `length` bytes.
double ModelReadUs(uint32_t length);

// Reads the checked ranges in turn, `reads` times in all, through gfx on its
// current port, timing each on clock; never writes. Stops early when *stop
// is set.
LinkMeasure MeasureLink(GfxLib& gfx, Clock& clock, uint32_t reads,
                        const std::atomic<bool>* stop = nullptr);

// The q-quantile (0..1) of values, the nearest rank; 0 for none.
double Quantile(std::vector<double> values, double q);

// A failed read's kind, from what the backend recorded.
std::string FailureKindOf(GfxStatus status, int32_t code, const std::wstring& text);

}  // namespace sorv::linkcheck
