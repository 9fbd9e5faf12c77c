#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/linux/kernel_io.h"

namespace sorv::linuxdrm {

class GpuHoldingFile;
struct GpuHolding;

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
// "on" where it said "auto", and what was there before the first holder
// came again when the last lets go (a stop by a signal unwinds to it too).
// nouveau and amdgpu take no runtime-PM reference for an AUX transfer.
// power/control is a flag, not a count: on the machine's own kernel the
// holders of every process of the tool are counted in a file per card in
// the lock folder (gpu_holders.h), so that no run lets a GPU suspend under
// another, a value a user wrote meanwhile is kept, and a holder that died
// is found by the next.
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
    // What Hold found and did that a user should hear: a holder that died
    // without giving a card back, a holding file that could not be used.
    const std::vector<std::string>& Notices() const { return notices_; }

  private:
    bool HoldFirst(const GpuPower& p);
    bool Counted() const;
    void ReleaseLast(const std::string& card);
    void GiveBackIfLast(GpuHoldingFile& file, const GpuHolding& holding, const std::string& card);

    KernelIo& kernel_;
    std::vector<std::string> held_;
    std::vector<std::pair<GpuPower, int>> refused_;
    std::vector<std::string> notices_;
};

}  // namespace sorv::linuxdrm
