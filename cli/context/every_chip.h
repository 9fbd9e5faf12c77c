#pragma once
// The read-only verbs' walk over every chip the backends reach: scan --all
// and linkcheck --all.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/context/context.h"

namespace sorv::cli {

struct ChipVisit {
    const StationChip& chip;
    std::string label;  // "sim port 2", "linux port 1 (card0-DP-1)"
    // On the chip's port and initialised; nullptr when the chip no longer
    // answers there.
    GfxLib* gfx;
    // stopped() said so before its turn: not visited, named all the same.
    bool skipped = false;
};

// Holds every chip's port first, then opens the outputs, then visits each
// chip in turn until stopped() says so (the rest are visited as skipped),
// releasing its backend after. 0, or
// the exit status of a refused lock or of no chip found (said, logged, and
// doc given with its error).
int VisitEveryChip(Context& ctx, nlohmann::json& doc, const std::function<bool()>& stopped,
                   const std::function<void(const ChipVisit&)>& visit);

}  // namespace sorv::cli
