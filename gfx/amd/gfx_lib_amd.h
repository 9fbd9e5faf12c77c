#pragma once

#include <string>

#include "gfx/amd/adl.h"
#include "gfx/chip_ports.h"
#include "gfx/gfx_backend.h"

namespace sorv {

class Clock;

// The graphics access interface over the AMD Display Library: finds the
// DisplayPort displays of the active adapters where the chip answers and
// sends native AUX packets and DDC blocks to the one selected.
class GfxLibAmd final : public GfxBackend, public ChipPortCollector {
  public:
    // The clock and the library are borrowed and must outlive the backend.
    GfxLibAmd(Clock& clock, adl::Library& library);
    // Stops ADL and lets the library go, when it was loaded.
    ~GfxLibAmd();
    GfxLibAmd(const GfxLibAmd&) = delete;
    GfxLibAmd& operator=(const GfxLibAmd&) = delete;

    void SetPort(uint32_t) override {}
    GfxStatus Init() override;
    void Uninit() override {}
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;

    // Pause before each native write packet and each DDC piece after a
    // reply's header.
    static constexpr uint16_t kDefaultAuxDelayUs = 700;
    uint16_t auxDelay = kDefaultAuxDelayUs;
    // The port every transfer goes to: adapter index << 16 | logical index.
    uint32_t PortKey() const { return portKey_; }

    // A station: every display of every adapter, not only each adapter's first.
    void CollectAllPorts(bool all) override { collectAll_ = all; }
    std::vector<uint32_t> FoundPorts() const override { return found_.Ports(); }
    bool UseFoundPort(uint32_t key) override { return found_.Select(key, portKey_, portType); }

  private:
    struct Functions {
        adl::MainControlCreateFn create = nullptr;
        adl::MainControlDestroyFn destroy = nullptr;
        adl::NumberOfAdaptersFn numberOfAdapters = nullptr;
        adl::AdapterInfoFn adapterInfo = nullptr;
        adl::DisplayInfoFn displayInfo = nullptr;
        adl::AdapterActiveFn adapterActive = nullptr;
        adl::NativeAuxFn nativeAux = nullptr;
        adl::DdcBlockFn ddcBlock = nullptr;
    };
    int32_t SendNativeAuxPacket(adl::NativeAuxPacket& packet);
    adl::Result TransferDdcBlock(uint8_t ddcAddress, int32_t length, uint8_t* buffer, bool read);
    // A write when from is given, else a read into into.
    GfxStatus NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into, int32_t length);
    // One adapter's displays: whether one of them answered.
    bool ScanDisplays(int32_t adapterIndex, const adl::DisplayInfo* displays, int32_t count,
                      int32_t mode, uint8_t ddcAddress, GfxStatus& lastProbe, std::wstring& output);

    Clock& clock_;
    adl::Library& library_;
    bool loaded_ = false;
    Functions fn_;
    uint32_t portKey_ = 0;
    bool collectAll_ = false;
    FoundPortList found_;  // port key and type, as scanned
};

// The type text of an ADL display connector code.
std::wstring AmdConnectorName(int32_t code);

}  // namespace sorv
