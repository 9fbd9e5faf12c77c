#include "app/dialog/run_record.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/report_text.h"
#include "cli/output/history_file.h"
#include "engine/chip_info.h"
#include "platform/native_path.h"

namespace sorv {
namespace {

constexpr char kDialogProgram[] = "SorvISP.exe";

std::string Text(const std::wstring& text) {
    return DisplayText(text);
}

std::string Version(uint32_t version) {
    return Text(FwVersionText(version));
}

nlohmann::json ErrorOf(const DialogRun& run, const IspEngine& engine) {
    if (run.validated && run.verified.matches) return nullptr;
    if (run.validated) return {{"code", 0}, {"text", Text(run.verified.error)}};
    nlohmann::json error = {{"code", engine.LastErrorCode()},
                            {"text", Text(RunFailureCause(engine, run.gfx))}};
    if (const auto driver = DriverErrorOf(engine, run.gfx)) {
        error["driverCode"] = driver->code;
        error["driverText"] = Text(driver->text);
    }
    return error;
}

}  // namespace

std::string DialogRunRecord(const DialogRun& run, const IspEngine& engine) {
    const LocalTime& t = run.started;
    nlohmann::json record = {
        {"time", fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.year, t.month, t.day,
                             t.hour, t.minute, t.second, t.millisecond)},
        {"program", kDialogProgram},
        {"result", !run.validated         ? "failed"
                   : run.verified.matches ? "completed"
                                          : "not verified"},
        {"error", ErrorOf(run, engine)},
        {"durationMs", run.durationMs},
        {"fwFile", Text(run.fwPath)},
        {"fwVersion", Version(run.fwVersion)},
        {"driverFile", Text(run.driverPath)},
    };
    if (run.gfx != nullptr) {
        record["backend"] = Text(run.gfx->vendorName);
        record["port"] = run.port;
        record["portType"] = Text(run.gfx->portType);
    }
    if (run.validated) {
        nlohmann::json verified = {{"expected", Version(run.fwVersion)},
                                   {"read", run.verified.read}};
        if (run.verified.read) {
            verified["got"] = run.verified.app ? Version(run.verified.got) : "iROM";
            verified["matches"] = run.verified.matches;
        } else {
            verified["problem"] = Text(run.verified.problem);
        }
        record["verified"] = verified;
    }
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool AppendDialogRun(const std::string& record, std::string& problem) {
    const std::wstring path = cli::DefaultHistoryPath();
    if (path.empty()) {
        problem = "no user data folder is known";
        return false;
    }
    return cli::AppendHistoryLine(path, record, problem);
}

}  // namespace sorv
