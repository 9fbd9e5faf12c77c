#pragma once

#include <deque>
#include <memory>
#include <string>

#include "gfx/chip_ports.h"
#include "gfx/gfx_backend.h"
#include "gfx/nvidia/nvapi.h"

namespace sorv {

class Clock;

// The graphics access interface over NVIDIA's NVAPI: finds the DisplayPort
// outputs where the chip answers and sends every AUX transfer to the first.
class GfxLibNvidia final : public GfxBackend, public ChipPortCollector {
  public:
    // The clock and the library are borrowed and must outlive the backend.
    GfxLibNvidia(Clock& clock, nvapi::Library& library);

    void SetPort(uint32_t) override {}
    GfxStatus Init() override;
    void Uninit() override {}
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;

    // Pause before each native piece and each further DDC read piece.
    static constexpr uint16_t kDefaultAuxDelayUs = 1000;
    uint16_t auxDelay = kDefaultAuxDelayUs;

    // One port where the chip answered.
    struct Device {
        nvapi::Handle displayHandle;
        uint32_t displayId;
        uint8_t nodeAddress[64];
    };

    // A station: every GPU's displays, not only the first GPU with a chip.
    void CollectAllPorts(bool all) override { collectAll_ = all; }
    std::vector<uint32_t> FoundPorts() const override;
    bool UseFoundPort(uint32_t displayId) override;

  private:
    // Resolves the entry point by its interface ID and calls it; -3 when the
    // library does not have it.
    template <class Fn, class... Args>
    nvapi::Status Call(uint32_t id, Args... args);
    GfxStatus ScanGpuDisplays(nvapi::Handle gpu, uint32_t count, uint8_t ddcAddress,
                              std::wstring& output);
    // Whether the display's MST topology gave its node address; the line
    // for a failure goes to the output.
    bool ReadTopology(uint32_t displayId, std::wstring& output);
    nvapi::Status SendNvAuxRequest(nvapi::AuxRequest& request);
    nvapi::AuxRequest NewRequest() const;
    // A write when from is given, else a read into into.
    GfxStatus NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into, int32_t length);

    Clock& clock_;
    nvapi::Library& library_;
    Device currentDevice_{};
    std::deque<std::shared_ptr<Device>> deviceList_;
    bool collectAll_ = false;
    std::wstring scanTypeText_;
    std::wstring selectedTypeText_;  // of the first port in deviceList_
    int32_t probeMode_ = 1;
};

// Type texts of NVAPI connector codes and DP topology node types.
std::wstring ConnectorTypeName(uint32_t code);
std::wstring NodeTypeName(int32_t type);

}  // namespace sorv
