#pragma once

#include <optional>
#include <string>

#include "gfx/intel_igcl/emulated/igcl_model.h"

namespace sorv::simknobs {

// The emulated Intel Graphics Control Library's --sim values.

// "TOKEN+...": name=TEXT, vendor=N, system.
std::optional<igcl::AdapterSpec> ParseIgclAdapter(const std::string& text);
// "ADAPTER:TOKEN+...": dp, hdmi, dvi, crt, type=N, typec, tb, usb4, id=N,
// detached, inactive, psr, mst, chip.
std::optional<igcl::OutputSpec> ParseIgclOutput(const std::string& text);
// "FUNCTION:RESULT[@N]".
std::optional<igcl::DriverFaults::Call> ParseIgclCallFault(const std::string& text);

}  // namespace sorv::simknobs
