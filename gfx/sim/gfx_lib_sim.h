#pragma once

#include <string>
#include <vector>

#include "gfx/chip_ports.h"
#include "gfx/gfx_backend.h"
#include "sim/chip_model.h"

namespace sorv {

class Clock;

// The graphics access interface over simulated chips, one per port (ids
// from 1). Chosen only by name, never in an automatic scan.
class GfxLibSim final : public GfxBackend, public ChipPortLister {
  public:
    // The chips are borrowed; they must outlive the backend.
    explicit GfxLibSim(Clock& clock);
    void AttachChip(sim::ChipModel* chip, std::wstring type = L"DP");

    void SetPort(uint32_t portId) override;
    GfxStatus Init() override;
    void Uninit() override;
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;

    std::vector<uint32_t> PortIds() override;

    // The port the last successful scan (or SetPort) chose; 0 for none.
    uint32_t CurrentPort() const { return current_; }

  private:
    struct Port {
        sim::ChipModel* chip;
        std::wstring type;
    };
    sim::ChipModel* Chip();
    // One transaction with the driver's retries of deferred replies.
    template <class Transfer>
    GfxStatus Transact(const wchar_t* operation, Transfer transfer);

    Clock& clock_;
    std::vector<Port> ports_;
    uint32_t current_ = 0;
    bool initialised_ = false;
    int32_t probeMode_ = 1;
};

}  // namespace sorv
