#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gfx/linux/emulated/kernel_setup.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv {
class Clock;
}

namespace sorv::linuxdrm {

// What one call of a connector's AUX transfer() returns: the bytes moved
// and the sink's reply, or a negative errno.
struct WireAnswer {
    int ret;
    sim::AuxReply reply = sim::AuxReply::Ack;
    // Nothing came back: the driver's own wait ran out (-ETIMEDOUT). A lost
    // ACK is not silent: the sink did answer, the source misheard it.
    bool silent = false;
    // The port's hot-plug line is down: no sink took the message. What the
    // driver makes of it is the driver's (DriverPersonality).
    bool noSink = false;
    // The sink restarted since its last answer (its hot-plug pulse): the
    // driver may detect it anew.
    bool restarted = false;
    // I2C over AUX: the NAK or DEFER is the I2C one, not the native one.
    bool i2cReply = false;
};

// What is beyond each connector's AUX hardware: one message to the chip model
// behind it and the reply, with the wire's faults (a reply kind on demand, a
// lost ACK, a hot-plug line that is down or drops, a device unbound). What
// the driver makes of it is not here: the emulated kernel's driver
// (kernel_driver.cpp) and the test DRM driver in the guest each play it
// from the driver table, and above them the emulated kernel's helpers or
// Debian's own.
class ChipWire {
  public:
    ChipWire(Clock& clock, const std::vector<ConnectorSpec>& connectors, const KernelFaults& faults,
             const sim::ChipConfig& chip, const sim::Faults& chipFaults);
    ~ChipWire();

    // A native read or write of at most 16 bytes. `byDriver`: the driver's
    // own (its detect), which no fault, unplug or count of the caller's
    // transfers includes: when it runs follows the clock.
    WireAnswer Native(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size,
                      bool byDriver = false);
    // An I2C-over-AUX message: `address` with the read bit's place (the
    // 7-bit address shifted up), `size` 0 a bare address, `more` the MOT bit.
    WireAnswer I2c(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size, bool more,
                   bool byDriver = false);
    // The connector's AUX device went away (linux_remove): its driver
    // refuses from then on.
    bool Removed(size_t k) const;

    // The connector's hot-plug line is down now.
    bool HotPlugDown(size_t k) const;

    sim::ChipModel* ChipOn(size_t k) const;
    // Transfers of each kind ('r', 'w', 'i'; 'd' the driver's own) that
    // reached a live sink.
    uint32_t TransferCalls(char kind) const;
    // The native reads that reached a live sink, by address and size.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> ReadsByAddress() const;

  private:
    WireAnswer NativeOnLine(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size,
                            bool byDriver);
    std::optional<WireReply> Injected(char kind, bool byDriver);
    bool Restarted(size_t k);
    std::optional<WireAnswer> Refused(size_t k, bool counted, bool write);
    bool LineDown(size_t k) const;

    Clock& clock_;
    std::vector<ConnectorSpec> connectors_;
    KernelFaults faults_;
    std::vector<std::unique_ptr<sim::ChipModel>> chips_;
    std::vector<sim::DdcReplyStream> ddcStreams_;
    std::vector<uint64_t> restartsSeen_;
    mutable std::mutex mutex_;
    std::vector<bool> removed_;
    uint32_t nativeCalls_ = 0;
    uint32_t nativeWrites_ = 0;
    int64_t droppedAt_ = -1;  // the counter's time the line dropped
    std::map<char, uint32_t> transfers_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> reads_;
};

}  // namespace sorv::linuxdrm
