#include <fmt/format.h>
#include <fmt/xchar.h>

#include <nlohmann/json.hpp>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/verbs.h"
#include "images/file_reader.h"
#include "images/image_check.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

constexpr uint32_t kLargestDriver = 32768;

enum class Kind { Auto, Driver, Fw };

struct Checked {
    std::wstring line;
    nlohmann::json json;
    bool ok;
};

Checked CheckOne(const std::string& arg, Kind kind) {
    const std::wstring path = ArgPath(arg);
    // An Auto file is read with the firmware texts, because its kind can be told only from the
    // size, which is known after the read.
    FileReader reader(kind == Kind::Driver ? kDriverFileTexts : kFwFileTexts);
    uint32_t size = 0;
    std::wstring message;
    nlohmann::json j = {{"path", Narrow(path)}};
    if (!reader.Read(path, size, message)) {
        // The reader's own text and why; the file's kind is still unknown.
        const std::string text = ReaderProblem(message);
        j["ok"] = false;
        j["text"] = text;
        return {fmt::format(L"{}: {}\r\n", path, FromUtf8(text)), j, false};
    }
    // The limit itself counts as a driver: 32768 bytes are checked as a driver, 32769 as firmware.
    // A kind the user gave is never changed by size.
    if (kind == Kind::Auto) kind = size <= kLargestDriver ? Kind::Driver : Kind::Fw;
    const bool isDriver = kind == Kind::Driver;
    const ImageVerdict v =
        isDriver ? CheckDriverImage(reader.Bytes()) : CheckFwImage(reader.Bytes());
    const std::wstring kindText = isDriver ? L"ISP driver file" : L"F/W BIN file";
    j["kind"] = isDriver ? "driver" : "fw";
    j["size"] = size;
    j["ok"] = v.ok;
    if (!v.ok) {
        j["code"] = v.code;
        j["text"] = Narrow(v.text);
        return {fmt::format(L"{}: {}, {} bytes: Error ({}): {}\r\n", path, kindText, size, v.code,
                            v.text),
                j, false};
    }
    j["payloadLength"] = v.payloadLength;
    std::wstring version;
    if (!isDriver) {
        j["version"] = VersionString(v.fwVersion);
        version = L", version " + FwVersionText(v.fwVersion);
    }
    return {fmt::format(L"{}: {}, {} bytes, payload {} bytes{}: OK\r\n", path, kindText, size,
                        v.payloadLength, version),
            j, true};
}

}  // namespace

int RunCheck(Console& console, const CheckOptions& options) {
    std::vector<std::pair<std::string, Kind>> files;
    for (const auto& f : options.drivers)
        files.emplace_back(f, Kind::Driver);
    for (const auto& f : options.fws)
        files.emplace_back(f, Kind::Fw);
    for (const auto& f : options.files)
        files.emplace_back(f, Kind::Auto);
    // None at all is refused with the command line (option_combinations.cpp).
    bool allOk = true;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [file, kind] : files) {
        const Checked c = CheckOne(file, kind);
        console.Text(c.line);
        list.push_back(c.json);
        allOk = allOk && c.ok;
    }
    console.Json(JsonText(nlohmann::json{{"verb", "check"}, {"ok", allOk}, {"files", list}}));
    return allOk ? kExitOk : kExitBadImage;
}

}  // namespace sorv::cli
