#pragma once

#include <optional>
#include <string>

#include "gfx/amd/emulated/adl_model.h"

namespace sorv::simknobs {

// The emulated AMD library's --sim values.

// "TOKEN+TOKEN...": inactive, nodisplays, index=N, name=TEXT.
std::optional<adl::AdapterSpec> ParseAdapter(const std::string& text);
// "ADAPTER:TOKEN+TOKEN...": logic=N, conn=CODE, dp, edp, hdmi, unmapped,
// disconnected, chip.
std::optional<adl::DisplaySpec> ParseAmdDisplay(const std::string& text);
// "FUNCTION:RESULT[@N]".
std::optional<adl::DriverFaults::Call> ParseAmdCallFault(const std::string& text);

}  // namespace sorv::simknobs
