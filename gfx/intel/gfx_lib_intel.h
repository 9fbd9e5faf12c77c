#pragma once

#include <string>

#include "gfx/chip_ports.h"
#include "gfx/gfx_backend.h"
#include "gfx/intel/cui.h"

namespace sorv {

class Clock;

// The graphics access interface over the Intel graphics driver's COM server:
// finds the display (or LS-PCON port) where the chip answers and sends
// every AUX request there.
class GfxLibIntel final : public GfxBackend, public ChipPortCollector {
  public:
    // The clock and the platform are borrowed and must outlive the backend.
    GfxLibIntel(Clock& clock, cui::Platform& platform);
    // Lets a still-held interface go (COM itself stays up).
    ~GfxLibIntel();
    GfxLibIntel(const GfxLibIntel&) = delete;
    GfxLibIntel& operator=(const GfxLibIntel&) = delete;

    void SetPort(uint32_t portId) override { currentPort_ = portId; }
    GfxStatus Init() override;
    void Uninit() override;
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;

    uint32_t CurrentPort() const { return currentPort_; }

    // Every device where the chip answered (the scan probes them all), and
    // when collecting, every LS-PCON port too: the selection itself keeps
    // the first device port.
    void CollectAllPorts(bool all) override { collectAll_ = all; }
    std::vector<uint32_t> FoundPorts() const override { return found_.Ports(); }
    bool UseFoundPort(uint32_t port) override {
        return found_.Select(port, currentPort_, portType);
    }

  private:
    // One request of an operation: the block for the current port, which
    // keeps port, command, length and address between transactions.
    struct Request {
        cui::StandardBlock standard{};
        cui::LsPconBlock lsPcon{};
        bool isLsPcon = false;
        void Set(uint32_t command, uint32_t length, uint32_t address);
        uint8_t* Data();
    };
    Request NewRequest() const;
    int32_t Send(Request& r);
    // The operation's failure text, with " (LS-PCON)" after its name there.
    void RecordFailure(int32_t result, const wchar_t* name, const wchar_t* what);
    GfxStatus QueryDisplayPorts(uint32_t* portSetting, uint8_t ddcAddress, std::wstring& output,
                                std::wstring& portTypeText, std::wstring& adapterText);
    // The first LS-PCON port where the chip answers, or every one into found.
    GfxStatus QueryLsPconPorts(uint32_t* portSetting, uint8_t ddcAddress, std::wstring& output,
                               std::vector<uint32_t>* found = nullptr);
    GfxStatus Probe(uint32_t port, uint8_t ddcAddress);
    GfxStatus NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into, int32_t length);

    Clock& clock_;
    cui::Platform& platform_;
    cui::Driver* driver_ = nullptr;
    uint32_t currentPort_ = 0;
    FoundPortList found_;  // port and type, as scanned
    int32_t probeMode_ = 1;
    bool collectAll_ = false;
};

// Texts of the driver's display types and status codes.
std::wstring PortTypeText(uint32_t type);
std::wstring CuiErrorText(int32_t code);

}  // namespace sorv
