#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/linux/emulated/chip_wire.h"
#include "gfx/linux/emulated/kernel_setup.h"
#include "gfx/linux/kernel_io.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv {
class Clock;
}

namespace sorv::linuxdrm {

// A kernel with DP connectors in sysfs and device nodes answered by chip
// models through the kernel's own DP helpers, as gfx/linux/emulated/kernel_behaviours.md
// lists them: what the Linux backend is tested against.
class EmulatedKernel final : public KernelIo {
  public:
    EmulatedKernel(Clock& clock, std::vector<ConnectorSpec> connectors, KernelFaults faults,
                   const sim::ChipConfig& chip = {}, const sim::Faults& chipFaults = {});
    ~EmulatedKernel() override;

    // One connected DP connector with the chip behind it.
    static std::vector<ConnectorSpec> OneChip() { return {{.chip = true}}; }
    // The name a driver gives the AUX channel of the connector at index k.
    std::string AuxName(size_t k) const;
    // The Source OUI the driver writes (i915's: Intel's OUI).
    static constexpr uint8_t kDriverOui[3] = {0x00, 0xAA, 0x01};

    sim::ChipModel* ChipOn(size_t connector) const;
    // The chip behind the first connector that has one; none: nullptr.
    sim::ChipModel* FirstChip() const;
    int OpenHandles() const;
    // Transactions that reached a connector's transfer(), each kind: how
    // many times the kernel's helpers called the driver.
    uint32_t TransferCalls(char kind) const;
    const ChipWire& Wire() const { return wire_; }

    int List(const std::string& path, std::vector<std::string>& names) override;
    int ReadText(const std::string& path, std::string& text) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int Stat(const std::string& path, NodeOwner& owner) override;
    int Open(const std::string& path) override;
    void Close(int handle) override;
    long PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) override;
    long PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) override;
    int I2cTransfer(int handle, I2cMessage* messages, int count) override;
    int WriteText(const std::string& path, const std::string& text) override;

  private:
    struct Device {
        bool aux;
        size_t connector;
    };
    long AuxIter(bool write, int handle, uint8_t* data, uint32_t length, uint32_t offset);
    long DpcdTransfer(size_t k, bool write, uint32_t offset, uint8_t* data, uint32_t length);
    int DpcdAccess(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size);
    int I2cXfer(size_t k, I2cMessage* messages, int count);
    int I2cDrain(size_t k, I2cMessage& m, uint32_t at, uint32_t size, uint8_t address);
    int I2cDoMsg(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size, bool more);
    // The driver's transfer() (kernel_driver.cpp).
    WireAnswer DriverNative(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size);
    WireAnswer DriverI2c(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size,
                         bool more);
    void DetectSink(size_t k);
    // nouveau 6.12's detect (nouveau_dp_detect): the AUX channel on while it
    // reads, off again when it found no sink; the connector's status says
    // what it found.
    void NouveauDetect(size_t k);
    // -EBUSY while the connector's channel is off (drm_dp_dpcd_access,
    // drm_dp_i2c_xfer), after the hot-plug work a pulse called for; else 0.
    int ChannelOff(size_t k);
    void SetStatus(size_t k, const char* status);
    bool GpuSuspended() const;
    void RetryPause();
    int Fault(char kind);
    const ConnectorSpec* ByName(const std::string& name) const;
    bool AuxUnderConnector() const;
    std::optional<size_t> ByAux(const std::string& leaf) const;
    std::optional<size_t> ByI2c(const std::string& leaf) const;

    Clock& clock_;
    std::vector<ConnectorSpec> connectors_;
    KernelFaults faults_;
    ChipWire wire_;
    mutable std::mutex mutex_;
    std::map<int, Device> open_;
    int nextHandle_ = 3;
    std::map<char, uint32_t> calls_;
    std::atomic<bool> detecting_ = false;
    // Each connector's AUX channel as nouveau 6.12 switches it.
    struct Channel {
        bool off = false;
        bool offByLine = false;  // its detect found the hot-plug line down
        bool detectDue = false;  // a pulse the hot-plug work has yet to see
    };
    std::vector<Channel> channels_;
    std::mutex channelMutex_;
    // The GPU's runtime PM: power/control "on", and when it was last busy.
    std::atomic<bool> controlOn_;
    std::atomic<int64_t> lastBusy_;
};

}  // namespace sorv::linuxdrm
