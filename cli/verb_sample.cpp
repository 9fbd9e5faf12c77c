/*
 * Writes a matching set of sample files, a driver image, a firmware image and a settings file
 * naming both, into one folder. The numeric options are checked before the disk is touched, so a
 * usage error leaves nothing behind. The folder is made next, then the target names are tested,
 * and only then are the images built in memory and written in turn. The same results go out as
 * text and as JSON.
 */
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/verbs.h"
#include "engine/chip_info.h"
#include "images/sample_images.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "simknobs/dotted_number.h"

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
// What the image readers take at most.
constexpr uint32_t kFwMaxFile = 64u << 20;
constexpr uint32_t kDriverMaxFile = 32768;

// A view, not a copy: the vector must outlive it and must not be resized while the view is in use.
std::string_view Bytes(const std::vector<uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

}  // namespace

int RunSample(Console& console, const SampleOptions& o) {
    // Zero covers both text that does not parse and 0.0.0, so both are refused. The shift leaves
    // the lowest byte zero below the parsed number.
    const auto dotted = simknobs::ParseDotted(o.version, 3);
    const uint32_t version = dotted ? *dotted << 8 : 0;
    if (version == 0) {
        console.Error(
            fmt::format("--version: '{}' is not MAJOR.MINOR.BUILD (each 0..255)", o.version));
        return kExitUsage;
    }
    // Compared without adding, so no size wraps round into range.
    if (o.fwSize < kFwMinPayload - kFwHeader || o.fwSize > kFwMaxFile - kFwHeader) {
        console.Error(fmt::format("--fw-size: {} to {} bytes", kFwMinPayload - kFwHeader,
                                  kFwMaxFile - kFwHeader));
        return kExitUsage;
    }
    // At most 32768 - 8 = 32760 bytes, which also fits the uint16_t that the size is cast to
    // further down. Raising kDriverMaxFile past 16 bits would make that cast lose data.
    if (o.driverSize == 0 || o.driverSize > kDriverMaxFile - kDriverHeader) {
        console.Error(fmt::format("--driver-size: 1 to {} bytes", kDriverMaxFile - kDriverHeader));
        return kExitUsage;
    }
    std::wstring dir = ArgPath(o.out);
    std::error_code ec;
    fs::create_directories(FsPath(dir), ec);
    if (ec) {
        console.Error(fmt::format("cannot make the folder '{}': {}", PathText(dir), ec.message()));
        return kExitFile;
    }
    // The names are appended as plain text, so the folder needs one separator at its end. An empty
    // folder gets none, as that would point at the root.
    if (!dir.empty() && dir.back() != L'/' && dir.back() != kPathSeparator) dir += kPathSeparator;
    const std::wstring files[] = {dir + FromUtf8(kDriverName), dir + FromUtf8(kFwName),
                                  dir + FromUtf8(kConfigName)};
    // All three names are tested before the first write, so one existing file stops the run
    // without a partly replaced set. Anything found under a name counts, not just a regular file.
    if (!o.force) {
        for (const auto& f : files) {
            if (InspectPath(f).kind != FileKind::Missing) {
                console.Error(
                    fmt::format("'{}' exists already (--force replaces it)", PathText(f)));
                return kExitFile;
            }
        }
    }
    const auto driver = MakeSampleDriver({.segments = {static_cast<uint16_t>(o.driverSize)}});
    const auto fw = MakeSampleFw({.version = version, .segments = {o.fwSize}});
    // Paths in a settings file given with --config are relative to its folder.
    const std::string config = fmt::format(
        "[Firmware Update]\r\nDriverFilePath={}\r\nFWFilePath={}\r\n", kDriverName, kFwName);
    // Same order as files, as the loop pairs the two by index. The views point into driver, fw and
    // config, which live until the function returns.
    const std::string_view contents[] = {Bytes(driver), Bytes(fw), config};
    for (size_t i = 0; i < std::size(files); ++i) {
        std::wstring problem;
        // A link in the folder is replaced, never the file it points to.
        if (o.force && fs::is_symlink(FsPath(files[i]), ec) && !fs::remove(FsPath(files[i]), ec)) {
            console.Error(
                fmt::format("cannot replace the link '{}': {}", PathText(files[i]), ec.message()));
            return kExitFile;
        }
        // The first failure ends the run; files written in earlier rounds stay.
        if (!WriteWholeFile(files[i], contents[i], o.force, problem)) {
            console.Error(
                fmt::format("cannot write '{}': {}", PathText(files[i]), Narrow(problem)));
            return kExitFile;
        }
    }
    console.Text(fmt::format(L"ISP driver file: {} ({} bytes)\r\n", files[0], driver.size()));
    // The version as every other text of the tool writes it (check, info).
    console.Text(fmt::format(L"F/W BIN file:    {} ({} bytes, version {})\r\n", files[1], fw.size(),
                             FwVersionText(version)));
    console.Text(fmt::format(L"Settings:        {}\r\n", files[2]));
    console.Json(
        JsonText(nlohmann::json{{"verb", "sample"},
                                {"driver", {{"path", Narrow(files[0])}, {"size", driver.size()}}},
                                {"fw",
                                 {{"path", Narrow(files[1])},
                                  {"size", fw.size()},
                                  {"version", Narrow(FwVersionText(version))}}},
                                {"config", Narrow(files[2])}}));
    return kExitOk;
}

}  // namespace sorv::cli
