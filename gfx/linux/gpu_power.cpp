#include "gfx/linux/gpu_power.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace sorv::linuxdrm {
namespace {

std::string PowerFile(const std::string& card, const char* leaf) {
    return fmt::format("{}/{}/device/power/{}", kDrmClass, card, leaf);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

std::vector<GpuPower> ReadGpuPower(KernelIo& kernel) {
    std::vector<GpuPower> found;
    std::vector<std::string> names;
    if (kernel.List(kDrmClass, names) != 0) return found;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
        GpuPower p;
        p.card = name;
        if (kernel.ReadText(PowerFile(name, "control"), p.control) != 0) continue;
        p.control = Trimmed(p.control);
        if (kernel.ReadText(PowerFile(name, "runtime_status"), p.status) == 0)
            p.status = Trimmed(p.status);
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
    for (const GpuPower& p : ReadGpuPower(kernel_)) {
        if (!p.MaySuspend()) continue;
        if (const int e = kernel_.WriteText(PowerFile(p.card, "control"), "on"); e != 0) {
            refused_.emplace_back(p, e);
        } else {
            held_.push_back(p.card);
        }
    }
}

void KeepGpusAwake::Release() {
    for (const std::string& card : held_)
        (void)kernel_.WriteText(PowerFile(card, "control"), "auto");
    held_.clear();
}

}  // namespace sorv::linuxdrm
