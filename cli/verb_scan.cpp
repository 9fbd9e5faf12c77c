/*
 * Looks for a chip on the available adapters and reports what was found as text and JSON. RunScan
 * leaves the search to SelectAdapter and works from the state that call leaves in ctx. A search
 * that finds no chip still gives the whole document, with its own exit code.
 */
#include <fmt/xchar.h>

#include <nlohmann/json.hpp>

#include "cli/exit_codes.h"
#include "cli/json_fields.h"
#include "cli/verbs.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// Indexed by the AdapterResult value, so the order must follow that enumeration.
constexpr const char* kResultNames[] = {"ADAPTER_CONNECTED", "ADAPTER_PORT_NOT_FOUND",
                                        "ADAPTER_INIT_FAILED", "ADAPTER_NO_BACKEND"};

}  // namespace

int RunScan(Context& ctx) {
    std::wstring report;
    AdapterResult result = ADAPTER_NO_BACKEND;
    if (const int code = ctx.SelectAdapter(report, result)) return code;
    const bool connected = result == ADAPTER_CONNECTED;
    ctx.console.Text(report);
    if (connected) {
        ctx.console.Text(fmt::format(L"Connected: {} port {} ({})\r\n", ctx.active->vendorName,
                                     FromUtf8(PortLabel(ctx.activeSelector, ctx.port)),
                                     ctx.active->portType));
    } else {
        ctx.Fail(kExitNoChip, "no chip found (see the report above and the log)");
    }
    nlohmann::json doc = {{"verb", "scan"},
                          {"result", kResultNames[result]},
                          {"resultCode", static_cast<int>(result)},
                          {"report", Narrow(report)}};
    // Tested apart from connected: an adapter can be active without a chip, and is then still
    // named. The port is given only with a connection.
    if (ctx.active != nullptr) {
        doc["backend"] = Narrow(ctx.active->vendorName);
        doc["adapter"] = Narrow(ctx.active->adapterName);
    }
    if (connected) {
        doc["port"] = ctx.port;
        doc["portType"] = Narrow(ctx.active->portType);
    }
    ctx.console.Json(JsonText(doc));
    return connected ? kExitOk : kExitNoChip;
}

}  // namespace sorv::cli
