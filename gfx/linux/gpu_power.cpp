/*
 * Reads the runtime power files of the DRM cards and switches them to "on" while somebody holds
 * them. ReadGpuPower takes a fresh snapshot, from which Hold picks the cards to write. A
 * process-wide count under gHoldersMutex decides which Hold writes "on" and which Release writes
 * "auto".
 */
#include "gfx/linux/gpu_power.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace sorv::linuxdrm {
namespace {

std::string PowerFile(const std::string& card, const char* leaf) {
    return fmt::format("{}/{}/device/power/{}", kDrmClass, card, leaf);
}

// Every holder of a card in this process (a station's chips each have a
// backend): the first sets "on", the last gives "auto" back.
std::mutex gHoldersMutex;
// The kernel's address is part of the key, so two KernelIo objects that both have a "card0" count
// apart.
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
    // Must come before the lock below: Release takes the same non-recursive mutex.
    Release();
    refused_.clear();
    std::lock_guard lock(gHoldersMutex);
    for (const GpuPower& p : ReadGpuPower(kernel_)) {
        int& holders = gHolders[{&kernel_, p.card}];
        // Tested before MaySuspend, because the first holder's write makes control read "on" and a
        // second holder would otherwise not be counted.
        if (holders > 0) {
            ++holders;
            held_.push_back(p.card);
        } else if (!p.MaySuspend()) {
            continue;
        } else if (const int e = kernel_.WriteText(PowerFile(p.card, "control"), "on"); e != 0) {
            refused_.emplace_back(p, e);
        } else {
            ++holders;
            held_.push_back(p.card);
        }
    }
}

void KeepGpusAwake::Release() {
    std::lock_guard lock(gHoldersMutex);
    for (const std::string& card : held_) {
        const auto it = gHolders.find({&kernel_, card});
        // With two holders the count goes 2, 1, 0, and just the last step reaches the write.
        if (it == gHolders.end() || --it->second > 0) continue;
        gHolders.erase(it);
        (void)kernel_.WriteText(PowerFile(card, "control"), "auto");
    }
    held_.clear();
}

}  // namespace sorv::linuxdrm
