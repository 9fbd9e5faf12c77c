#pragma once

#include <string>
#include <vector>

#include "gfx/chip_ports.h"
#include "gfx/gfx_backend.h"
#include "gfx/intel_igcl/igcl.h"

namespace sorv {

class Clock;

// The graphics access interface over the Intel Graphics Control Library of
// current Intel drivers: finds the DisplayPort output (by its encoder ID)
// where the chip answers and sends every AUX request there, 16 bytes at most.
class GfxLibIgcl final : public GfxBackend, public ChipPortCollector {
  public:
    // The clock and the library are borrowed and must outlive the backend.
    GfxLibIgcl(Clock& clock, igcl::Library& library);
    ~GfxLibIgcl();
    GfxLibIgcl(const GfxLibIgcl&) = delete;
    GfxLibIgcl& operator=(const GfxLibIgcl&) = delete;

    void SetPort(uint32_t encoderId) override { currentPort_ = encoderId; }
    GfxStatus Init() override;
    void Uninit() override;
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;

    // The scan probes every output: each where the chip answered is kept.
    void CollectAllPorts(bool) override {}
    std::vector<uint32_t> FoundPorts() const override { return found_.Ports(); }
    bool UseFoundPort(uint32_t port) override {
        return found_.Select(port, currentPort_, portType);
    }

  private:
    struct Functions {
        igcl::InitFn init = nullptr;
        igcl::CloseFn close = nullptr;
        igcl::EnumerateDevicesFn devices = nullptr;
        igcl::DevicePropertiesFn deviceProperties = nullptr;
        igcl::EnumerateOutputsFn outputs = nullptr;
        igcl::DisplayPropertiesFn displayProperties = nullptr;
        igcl::AuxAccessFn aux = nullptr;
    };
    struct Output {
        igcl::OutputHandle handle;
        uint32_t encoderId;
        uint32_t type;
        std::wstring typeText;
        bool attached;
        bool psr;
    };
    // The library's outputs, with their handles of this session, and the
    // scan report's adapter lines, each before the output it precedes.
    GfxStatus ListOutputs();
    const Output* Current() const;
    // One AUX call, repeated while the library reports deferrals.
    igcl::Result Aux(uint32_t op, uint32_t flags, uint32_t address, uint8_t* data, uint32_t size);
    void RecordFailure(igcl::Result result, const wchar_t* name);
    GfxStatus Probe(uint32_t encoderId, uint8_t ddcAddress);
    bool BehindMstBranch(uint32_t encoderId);
    GfxStatus NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into, int32_t length);
    void Close();

    Clock& clock_;
    igcl::Library& library_;
    Functions fn_;
    igcl::ApiHandle api_ = nullptr;
    bool loaded_ = false;
    std::vector<Output> outputs_;
    std::vector<std::pair<size_t, std::wstring>> adapterLines_;
    uint32_t currentPort_ = 0;
    FoundPortList found_;
    int32_t probeMode_ = 1;
};

// Texts of the library's result codes and of an output's type.
std::wstring IgclResultText(int32_t code);
std::wstring IgclOutputTypeText(uint32_t type, uint32_t mux);

}  // namespace sorv
