#pragma once

#include <optional>
#include <string>

#include "gfx/nvidia/emulated/nvapi_model.h"

namespace sorv::simknobs {

// The emulated NVIDIA driver's --sim values.

// "GPU:TOKEN+TOKEN...": dp | hdmi, off, mst, nodes=N, node=TYPE,
// conn=CODE/CODE..., chip.
std::optional<nvapi::DisplaySpec> ParseDisplay(const std::string& text);
// "ENTRY:STATUS[@N]", the status possibly negative.
std::optional<nvapi::DriverFaults::Entry> ParseEntryFault(const std::string& text);

}  // namespace sorv::simknobs
