#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/context/context.h"

namespace sorv::cli {

using Report = nlohmann::ordered_json;

// The operating system's name and version.
Report OsFacts();
// What the platform says about the graphics drivers and this user's access
// to them: on Windows the vendor libraries, the Intel COM server and the
// display adapters; on Linux the DRM cards and connectors and their device
// nodes, i2c-dev, the udev rule and the user's groups.
Report PlatformFacts(Context& ctx);
// One line on why no chip was found, from those facts and the scans.
std::string LikelyCause(const Report& platform, const std::vector<BackendScan>& scans);
// The facts as readable lines.
std::string PlatformText(const Report& platform);

}  // namespace sorv::cli
