#include "cli/option_combinations.h"

#include <fmt/format.h>

#include <utility>

namespace sorv::cli {

std::string CombinationError(const VerbOptions& o, const std::string& verb) {
    const UpdateOptions& update = o.update;
    const CommonOptions& common = o.common;
    if (!update.all && (update.skipCurrent || update.jobs != 0 || !update.events.empty()))
        return "--skip-current, --jobs and --events go with --all";
    if (!update.package.empty() && (!update.fw.empty() || !update.driver.empty()))
        return "--package holds the ISP driver and the F/W BIN file: give no --driver or --fw";
    if (update.package.empty() && (update.allowOlder || !update.keys.empty()))
        return "--allow-older and --keys go with --package";
    if (update.events == "-" && common.json)
        return "--events - and --json both want stdout: give --events a file";
    if ((update.noHistory && !update.history.empty()) ||
        (o.linkCheck.noHistory && !o.linkCheck.history.empty())) {
        return "--history names a file to record in, --no-history keeps no record: give "
               "one of them";
    }
    // --all takes every port, so no --port goes with it.
    for (const auto& [all, does] :
         {std::pair{update.all, "updates"}, {o.linkCheck.all, "checks"}, {o.scanAll, "lists"}}) {
        if (all && !common.port.empty())
            return fmt::format("--all {} every port; it takes no --port", does);
    }
    if ((o.scanAll || o.linkCheck.all) && !common.trace.empty()) {
        return fmt::format(
            "--trace records one port's traffic: give '{} --port N --trace FILE' for each port "
            "(update --all writes one trace a port)",
            verb);
    }
    return "";
}

}  // namespace sorv::cli
