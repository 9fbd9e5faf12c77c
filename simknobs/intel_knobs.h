#pragma once

#include <optional>
#include <string>

#include "gfx/intel/emulated/cui_model.h"

namespace sorv::simknobs {

// The emulated Intel driver's --sim values.

// "ADAPTER:TOKEN+TOKEN...": uid=N, type=N, dp, hdmi, efp, crt, detached, chip.
std::optional<cui::DeviceSpec> ParseIntelDevice(const std::string& text);
// "read|write|enum:RESULT[@N]".
std::optional<cui::DriverFaults::CallFailure> ParseIntelCallFault(const std::string& text,
                                                                  bool statusZero);

}  // namespace sorv::simknobs
