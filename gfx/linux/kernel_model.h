#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/linux/kernel_io.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv {
class Clock;
}

namespace sorv::linuxdrm {

// Whose ways the emulated kernel follows where drivers differ: the AUX
// device's parent and name, and the errno of a port with no live sink.
enum class DrmDriver { I915, Amdgpu, Nouveau, Nouveau61 };

// One connector of the emulated DRM driver.
struct ConnectorSpec {
    std::string name = "card0-DP-1";
    // What sysfs "status" says: connected, disconnected or unknown. A hint
    // only: AUX works whenever the hot-plug line is live.
    std::string status = "connected";
    bool hpd = true;       // something powered is plugged in
    int aux = 0;           // drm_dp_aux<aux>
    int i2c = 3;           // i2c-<i2c>; -1 for none
    bool ddcLink = false;  // the adapter as the "ddc" link, not an i2c-<N> entry
    bool chip = false;     // the Sorv chip behind it
    // That chip's own settings and faults, instead of the kernel's common ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

// What one AUX transaction (one call of the driver's transfer()) answers
// instead of what the chip would.
enum class WireReply {
    Nak,      // the sink refused it
    Defer,    // the sink asked for it again later
    Timeout,  // nothing came back; the sink never saw it
    Short,    // ACK for fewer bytes than asked
    LostAck,  // the sink took it, its ACK never arrived
};

// How the emulated kernel misbehaves.
struct KernelFaults {
    DrmDriver driver = DrmDriver::I915;
    bool noDrm = false;         // no /sys/class/drm
    bool noAuxDevices = false;  // no DP AUX character devices
    bool noI2cDev = false;      // the i2c-dev module is not loaded: no /dev/i2c-*
    int openError = 0;          // errno for opening any device node
    // Who owns the device nodes: as devtmpfs makes them when no udev rule
    // covers them.
    NodeOwner nodes{"root", "root", 0600};
    struct Transfer {
        char kind;     // 'r' pread, 'w' pwrite, 'i' I2C transfer
        int error;     // errno
        uint32_t nth;  // that call only (from 1); 0: every call
    };
    std::vector<Transfer> transfers{};
    uint32_t shortTransfers = 0;  // each pread or pwrite moves at most this many bytes
    struct Reply {
        char kind;  // 'r' native read, 'w' native write, 'i' I2C-over-AUX
        WireReply reply;
        uint32_t nth = 1;    // from this transaction on (from 1)
        uint32_t count = 0;  // for this many transactions; 0: for good
        uint32_t every = 1;  // only each `every`th of them
    };
    std::vector<Reply> replies{};
    // The AUX node goes away (unplug, driver unbound) before this pread or
    // pwrite (from 1); 0: never.
    uint32_t removeAt = 0;
    // The driver writes its own Source OUI whenever it sees the sink anew.
    bool driverOui = false;
    // fwupd's daemon runs, with this process id.
    int fwupdPid = 0;
};

// A kernel with DP connectors in sysfs and device nodes answered by chip
// models through the kernel's own DP helpers, as gfx/linux/kernel_behaviours.md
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
    // What the driver's transfer() returned for one message: bytes and the
    // sink's reply, or a negative errno.
    struct Answer {
        int ret;
        sim::AuxReply reply = sim::AuxReply::Ack;
    };
    long AuxIter(bool write, int handle, uint8_t* data, uint32_t length, uint32_t offset);
    int DpcdAccess(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size);
    Answer NativeTransfer(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size);
    int I2cDoMsg(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size, bool more);
    Answer I2cTransferOne(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size,
                          bool more);
    std::optional<WireReply> Injected(char kind);
    int DeadPortError() const;
    void DetectIfRestarted(size_t k);
    void RetryPause();
    int Fault(char kind);
    const ConnectorSpec* ByName(const std::string& name) const;
    bool AuxUnderConnector() const;
    std::optional<size_t> ByAux(const std::string& leaf) const;
    std::optional<size_t> ByI2c(const std::string& leaf) const;

    Clock& clock_;
    std::vector<ConnectorSpec> connectors_;
    KernelFaults faults_;
    std::vector<std::unique_ptr<sim::ChipModel>> chips_;
    std::vector<sim::DdcReplyStream> ddcStreams_;
    std::vector<bool> removed_;
    std::vector<uint64_t> restartsSeen_;
    mutable std::mutex mutex_;
    std::map<int, Device> open_;
    int nextHandle_ = 3;
    std::map<char, uint32_t> calls_;
    std::map<char, uint32_t> transfers_;
    uint32_t nodeCalls_ = 0;
};

}  // namespace sorv::linuxdrm
