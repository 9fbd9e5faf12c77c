#include <fmt/format.h>
#include <fmt/xchar.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/context.h"
#include "cli/dotted_number.h"
#include "cli/exit_codes.h"
#include "cli/verbs.h"
#include "engine/chip_info.h"
#include "images/sample_images.h"

namespace sorv::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kDriverName[] = "SorvISP_driver.bin";
constexpr char kFwName[] = "SorvISP_fw.bin";
constexpr char kConfigName[] = "Config.ini";
// Header and version bytes around the segments of a sample image.
constexpr uint32_t kDriverHeader = 2 + 6;
constexpr uint32_t kFwHeader = 2 + 6;
constexpr uint32_t kFwMinPayload = 524338;

bool WriteFile(const fs::path& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int RunSample(Console& console, const SampleOptions& o) {
    const auto dotted = ParseDotted(o.version, 3);
    const uint32_t version = dotted ? *dotted << 8 : 0;
    if (version == 0) {
        console.Error(
            fmt::format("--version: '{}' is not MAJOR.MINOR.BUILD (each 0..255)", o.version));
        return kExitUsage;
    }
    if (o.fwSize + kFwHeader < kFwMinPayload) {
        console.Error(fmt::format("--fw-size: at least {} bytes", kFwMinPayload - kFwHeader));
        return kExitUsage;
    }
    if (o.driverSize + kDriverHeader > 32768 || o.driverSize == 0) {
        console.Error(fmt::format("--driver-size: 1 to {} bytes", 32768 - kDriverHeader));
        return kExitUsage;
    }
    const fs::path dir(ArgPath(o.out));
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path files[] = {dir / kDriverName, dir / kFwName, dir / kConfigName};
    if (!o.force) {
        for (const auto& f : files) {
            if (fs::exists(f)) {
                console.Error(
                    fmt::format("'{}' exists already (--force replaces it)", Narrow(f.wstring())));
                return kExitFile;
            }
        }
    }
    const auto driver = MakeSampleDriver({.segments = {static_cast<uint16_t>(o.driverSize)}});
    const auto fw = MakeSampleFw({.version = version, .segments = {o.fwSize}});
    // Paths in a settings file given with --config are relative to its folder.
    const std::string config = fmt::format(
        "[Firmware Update]\r\nDriverFilePath={}\r\nFWFilePath={}\r\n", kDriverName, kFwName);
    const bool ok = WriteFile(files[0], driver.data(), driver.size()) &&
                    WriteFile(files[1], fw.data(), fw.size()) &&
                    WriteFile(files[2], config.data(), config.size());
    if (!ok) {
        console.Error(fmt::format("cannot write the sample files in '{}'", o.out));
        return kExitFile;
    }
    console.Text(
        fmt::format(L"ISP driver file: {} ({} bytes)\r\n", files[0].wstring(), driver.size()));
    console.Text(fmt::format(L"F/W BIN file:    {} ({} bytes, version {})\r\n", files[1].wstring(),
                             fw.size(), ArgPath(o.version)));
    console.Text(fmt::format(L"Settings:        {}\r\n", files[2].wstring()));
    console.Json(
        nlohmann::json{{"verb", "sample"},
                       {"driver", {{"path", Narrow(files[0].wstring())}, {"size", driver.size()}}},
                       {"fw",
                        {{"path", Narrow(files[1].wstring())},
                         {"size", fw.size()},
                         {"version", Narrow(FwVersionText(version))}}},
                       {"config", Narrow(files[2].wstring())}}
            .dump(2));
    return kExitOk;
}

}  // namespace sorv::cli
