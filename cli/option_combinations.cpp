#include "cli/option_combinations.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace sorv::cli {
namespace {

// The options each action takes: one given to another action is refused,
// never silently left unused.
struct ActionOption {
    const char* name;
    std::vector<std::string> actions;
    bool (*given)(const PackageOptions&);
};
const ActionOption kActionOptions[] = {
    {"--fw", {"create"}, [](const PackageOptions& o) { return !o.fw.empty(); }},
    {"--driver", {"create"}, [](const PackageOptions& o) { return !o.driver.empty(); }},
    {"--notes", {"create"}, [](const PackageOptions& o) { return !o.notes.empty(); }},
    {"--name", {"create"}, [](const PackageOptions& o) { return !o.name.empty(); }},
    {"--chip", {"create"}, [](const PackageOptions& o) { return !o.chips.empty(); }},
    {"--irom", {"create"}, [](const PackageOptions& o) { return o.irom; }},
    {"--oldest", {"create"}, [](const PackageOptions& o) { return !o.oldest.empty(); }},
    {"--newest", {"create"}, [](const PackageOptions& o) { return !o.newest.empty(); }},
    {"--sign-key", {"create", "sign"}, [](const PackageOptions& o) { return !o.signKey.empty(); }},
    {"--signature", {"sign"}, [](const PackageOptions& o) { return !o.signature.empty(); }},
    {"--trusted-comment",
     {"create", "sign"},
     [](const PackageOptions& o) { return !o.trustedComment.empty(); }},
    {"--out", {"sign"}, [](const PackageOptions& o) { return !o.out.empty(); }},
    {"--keys", {"show", "verify", "sign"}, [](const PackageOptions& o) { return !o.keys.empty(); }},
};

// package: an option given to an action that does not take it.
std::string PackageActionError(const PackageOptions& o) {
    for (const ActionOption& a : kActionOptions) {
        if (!a.given(o) || std::ranges::find(a.actions, o.action) != a.actions.end()) continue;
        return fmt::format("{} is not an option of package {}; package {} take{} it", a.name,
                           o.action, fmt::join(a.actions, ", "), a.actions.size() == 1 ? "s" : "");
    }
    return "";
}

}  // namespace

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
    if (verb == "check" && o.check.files.empty() && o.check.drivers.empty() && o.check.fws.empty())
        return "check: no file given";
    if (verb == "package") return PackageActionError(o.package);
    return "";
}

}  // namespace sorv::cli
