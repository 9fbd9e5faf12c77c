#include "gfx/linux/gpu_power.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "gfx/linux/gpu_holders.h"

namespace sorv::linuxdrm {
namespace {

std::string PowerFile(const std::string& card, const char* leaf) {
    return fmt::format("{}/{}/device/power/{}", kDrmClass, card, leaf);
}

// Every holder of a card in this process (a station's chips each have a
// backend): the first sets "on", the last gives "auto" back.
std::mutex gHoldersMutex;

// The card's holding file's name: the card, and the tree that stands for
// "/" when tests serve one (kRootVariable), so that two trees never share.
std::string HoldingKey(const std::string& card) {
    const std::string root = KernelRoot();
    if (root.empty()) return card;
    return fmt::format("{}-{:016x}", card, std::hash<std::string>{}(root));
}
std::map<std::pair<const KernelIo*, std::string>, int> gHolders;

}  // namespace

std::vector<GpuPower> ReadGpuPower(KernelIo& kernel) {
    std::vector<GpuPower> found;
    std::vector<std::string> names;
    if (kernel.List(kDrmClass, names) != 0) return found;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Drops connectors such as "card0-DP-1" and entries such as "version"; "card0" stays.
        if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
        GpuPower p;
        p.card = name;
        if (kernel.ReadText(PowerFile(name, "control"), p.control) != 0) continue;
        p.control = TrimmedLine(p.control);
        if (kernel.ReadText(PowerFile(name, "runtime_status"), p.status) == 0)
            p.status = TrimmedLine(p.status);
        std::string delay;
        if (kernel.ReadText(PowerFile(name, "autosuspend_delay_ms"), delay) == 0)
            p.autosuspendMs = std::atoll(delay.c_str());
        found.push_back(p);
    }
    return found;
}

void KeepGpusAwake::Hold() {
    Release();
    refused_.clear();
    notices_.clear();
    std::lock_guard lock(gHoldersMutex);
    for (const GpuPower& p : ReadGpuPower(kernel_)) {
        int& holders = gHolders[{&kernel_, p.card}];
        if (holders == 0 && !HoldFirst(p)) {
            if (holders == 0) gHolders.erase({&kernel_, p.card});
            continue;
        }
        ++holders;
        held_.push_back(p.card);
    }
}

// The first holder of a card in this process: "on" where it may suspend,
// counted with the other processes' holders where they see the same kernel
// (the holding file); true when this process now holds it.
bool KeepGpusAwake::HoldFirst(const GpuPower& p) {
    GpuHoldingFile file;
    std::string problem;
    if (!Counted() || !file.Open(HoldingKey(p.card), problem)) {
        if (!problem.empty()) {
            notices_.push_back(fmt::format(
                "{}: the count of the runs that keep it awake ({}) {}: this run keeps it awake "
                "as if it were alone",
                p.card, file.Path(), problem));
        }
        if (!p.MaySuspend()) return false;
        const int e = kernel_.WriteText(PowerFile(p.card, "control"), "on");
        if (e != 0) refused_.emplace_back(p, e);
        return e == 0;
    }
    GpuHolding holding = file.Read();
    std::vector<GpuHolder> live;
    for (const GpuHolder& h : holding.holders) {
        if (StillRuns(h)) {
            live.push_back(h);
            continue;
        }
        notices_.push_back(fmt::format(
            "{}: a run of sorvisp (process {}) kept it awake and ended without giving it back "
            "(killed?); power/control was {} before the first run came, and the last run to end "
            "gives that back",
            p.card, h.pid, holding.before));
    }
    // An "on" that a run of ours that died left is ours; any other value
    // found with nobody holding is the user's, given back as it is.
    if (live.empty() && (holding.holders.empty() || p.control != "on")) holding.before = p.control;
    holding.holders = live;
    if (p.status == "unsupported") {
        GiveBackIfLast(file, holding, p.card);
        return false;
    }
    if (p.control != "on") {
        if (const int e = kernel_.WriteText(PowerFile(p.card, "control"), "on"); e != 0) {
            refused_.emplace_back(p, e);
            GiveBackIfLast(file, holding, p.card);
            return false;
        }
    }
    holding.holders.push_back(ThisProcess());
    file.Write(holding);
    return true;
}

// Other holders left: the count without the gone ones. None: the value from
// before the first, unless a user wrote another meanwhile.
void KeepGpusAwake::GiveBackIfLast(GpuHoldingFile& file, const GpuHolding& holding,
                                   const std::string& card) {
    if (!holding.holders.empty()) {
        file.Write(holding);
        return;
    }
    std::string now;
    if (holding.before == "auto" && kernel_.ReadText(PowerFile(card, "control"), now) == 0 &&
        TrimmedLine(now) == "on")
        (void)kernel_.WriteText(PowerFile(card, "control"), "auto");
    file.Write({});
}

// Only root may write power/control, so only root's runs are counted (and
// anybody's in a tree that tests serve under kRootVariable).
bool KeepGpusAwake::Counted() const {
    return kernel_.SharedWithOtherProcesses() && (geteuid() == 0 || !KernelRoot().empty());
}

void KeepGpusAwake::Release() {
    std::lock_guard lock(gHoldersMutex);
    for (const std::string& card : held_) {
        const auto it = gHolders.find({&kernel_, card});
        if (it == gHolders.end() || --it->second > 0) continue;
        gHolders.erase(it);
        ReleaseLast(card);
    }
    held_.clear();
}

// The last holder in this process: what was there before the first of all
// came is given back once no other process holds it, unless a user wrote
// another value meanwhile.
void KeepGpusAwake::ReleaseLast(const std::string& card) {
    GpuHoldingFile file;
    std::string problem;
    if (!Counted() || !file.Open(HoldingKey(card), problem)) {
        GiveBackIfLast(file, {"auto", {}}, card);
        return;
    }
    GpuHolding holding = file.Read();
    const GpuHolder self = ThisProcess();
    std::erase_if(holding.holders, [&](const GpuHolder& h) { return h == self || !StillRuns(h); });
    GiveBackIfLast(file, holding, card);
}

}  // namespace sorv::linuxdrm
