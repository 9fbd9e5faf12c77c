#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <optional>
#include "gfx/linux/kernel_io.h"

#include "sim/chip_config.h"
#include "sim/chip_model.h"

namespace sorv::linuxdrm {

// One connector of the emulated DRM driver.
struct ConnectorSpec {
    std::string name = "card0-DP-1";
    bool connected = true;
    int aux = 0;           // drm_dp_aux<aux>
    int i2c = 3;           // i2c-<i2c>; -1 for none
    bool ddcLink = false;  // the adapter as the "ddc" link, not an i2c-<N> entry
    bool chip = false;     // the Sorv chip behind it
    // That chip's own settings and faults, instead of the kernel's common ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

// How the emulated kernel misbehaves.
struct KernelFaults {
    bool noDrm = false;         // no /sys/class/drm
    bool noAuxDevices = false;  // no DP AUX character devices
    int openError = 0;          // errno for opening any device node
    struct Transfer {
        char kind;     // 'r' pread, 'w' pwrite, 'i' I2C transfer
        int error;     // errno
        uint32_t nth;  // that call only (from 1); 0: every call
    };
    std::vector<Transfer> transfers{};
    uint32_t shortTransfers = 0;  // each pread or pwrite moves at most this many bytes
};

// A kernel with DP connectors in sysfs and device nodes answered by chip
// models: what the Linux backend is tested against.
class EmulatedKernel final : public KernelIo {
  public:
    EmulatedKernel(Clock& clock, std::vector<ConnectorSpec> connectors, KernelFaults faults,
                   const sim::ChipConfig& chip = {}, const sim::Faults& chipFaults = {});
    ~EmulatedKernel() override;

    // One connected DP connector with the chip behind it.
    static std::vector<ConnectorSpec> OneChip() { return {{.chip = true}}; }

    sim::ChipModel* ChipOn(size_t connector) const;
    // The chip behind the first connector that has one; none: nullptr.
    sim::ChipModel* FirstChip() const;
    int OpenHandles() const;

    int List(const std::string& path, std::vector<std::string>& names) override;
    int ReadText(const std::string& path, std::string& text) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int Stat(const std::string& path, NodeOwner& owner) override;
    int Open(const std::string& path) override;
    void Close(int handle) override;
    long PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) override;
    long PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) override;
    int I2cTransfer(int handle, I2cMessage* messages, int count) override;

  private:
    struct Device {
        bool aux;
        size_t connector;
    };
    long Native(bool write, int handle, uint8_t* data, uint32_t length, uint32_t offset);
    int Fault(char kind);
    const ConnectorSpec* ByName(const std::string& name) const;

    std::vector<ConnectorSpec> connectors_;
    KernelFaults faults_;
    std::vector<std::unique_ptr<sim::ChipModel>> chips_;
    mutable std::mutex mutex_;
    std::map<int, Device> open_;
    int nextHandle_ = 3;
    std::map<char, uint32_t> calls_;
};

}  // namespace sorv::linuxdrm
