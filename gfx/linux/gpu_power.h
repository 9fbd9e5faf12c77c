#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/linux/kernel_io.h"

namespace sorv::linuxdrm {

// A card's runtime power management as the PM core shows it in sysfs
// (its device's power/ folder).
struct GpuPower {
    std::string card;     // "card0"
    std::string control;  // "auto": it may suspend itself; "on": it stays awake
    std::string status;   // runtime_status: active, suspended, unsupported, ...
    int64_t autosuspendMs = -1;
    // It can suspend itself while the tool drives a chip.
    bool MaySuspend() const { return control == "auto" && status != "unsupported"; }
};
// Every card (not its connectors) that has a power/control file.
std::vector<GpuPower> ReadGpuPower(KernelIo& kernel);

// Keeps every card that may suspend itself awake for a run: power/control
// "on" where it said "auto", and "auto" again when the last holder in this
// process lets go (a stop by a signal unwinds to it too). nouveau and
// amdgpu take no runtime-PM reference for an AUX transfer.
class KeepGpusAwake {
  public:
    explicit KeepGpusAwake(KernelIo& kernel) : kernel_(kernel) {}
    ~KeepGpusAwake() { Release(); }
    KeepGpusAwake(const KeepGpusAwake&) = delete;
    KeepGpusAwake& operator=(const KeepGpusAwake&) = delete;

    void Hold();
    void Release();
    // Cards that may suspend and could not be kept awake (not root), with
    // the errno.
    const std::vector<std::pair<GpuPower, int>>& Refused() const { return refused_; }

  private:
    KernelIo& kernel_;
    std::vector<std::string> held_;
    std::vector<std::pair<GpuPower, int>> refused_;
};

}  // namespace sorv::linuxdrm
