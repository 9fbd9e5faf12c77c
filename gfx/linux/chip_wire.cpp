#include "gfx/linux/chip_wire.h"

#include <cerrno>

#include "gfx/linux/kernel_model.h"
#include "platform/clock.h"

namespace sorv::linuxdrm {
namespace {

const WireAnswer kSilence{-ETIMEDOUT, sim::AuxReply::Ack, true};

}  // namespace

ChipWire::ChipWire(Clock& clock, const std::vector<ConnectorSpec>& connectors,
                   const KernelFaults& faults, const sim::ChipConfig& chip,
                   const sim::Faults& chipFaults)
    : connectors_(connectors),
      faults_(faults),
      ddcStreams_(connectors.size()),
      restartsSeen_(connectors.size(), 0),
      removed_(connectors.size(), false) {
    for (const ConnectorSpec& c : connectors_) {
        chips_.push_back(c.chip
                             ? std::make_unique<sim::ChipModel>(clock, c.chipConfig.value_or(chip),
                                                                c.chipFaults.value_or(chipFaults))
                             : nullptr);
    }
}

ChipWire::~ChipWire() = default;

sim::ChipModel* ChipWire::ChipOn(size_t k) const {
    // Only the lookups check k; the transfer paths index directly and need a valid one.
    return k < chips_.size() ? chips_[k].get() : nullptr;
}

bool ChipWire::Removed(size_t k) const {
    std::lock_guard lock(mutex_);
    return k < removed_.size() && removed_[k];
}

uint32_t ChipWire::TransferCalls(char kind) const {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(kind);
    return it == transfers_.end() ? 0 : it->second;
}

std::optional<WireReply> ChipWire::Injected(char kind) {
    std::lock_guard lock(mutex_);
    const uint32_t n = ++transfers_[kind];
    for (const KernelFaults::Reply& r : faults_.replies) {
        if (r.kind == kind && n >= r.nth && (r.count == 0 || n - r.nth < r.count) &&
            (n - r.nth) % r.every == 0)
            return r.reply;
    }
    return std::nullopt;
}

// A port whose hot-plug line is down: i915 refuses at once (ENXIO, a
// non-eDP port with nothing live; later kernels' intel_dp_aux_xfer, 6.1's
// times out), amdgpu reports the lost HPD as EIO (dm_dp_aux_transfer).
// That nouveau times out as on a silent sink is a guess.
int ChipWire::DeadPortError() const {
    switch (faults_.driver) {
        case DrmDriver::I915:
            return ENXIO;
        case DrmDriver::Amdgpu:
            return EIO;
        default:
            return ETIMEDOUT;
    }
}

// A chip that restarted dropped its hot-plug line: the driver detects the
// sink anew, and i915 writes its own Source OUI as it does on each detect.
// A guess as to when the chip's line drops: sim/chip_states.md.
void ChipWire::DetectIfRestarted(size_t k) {
    sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr || !faults_.driverOui) return;
    const uint64_t restarts = chip->Restarts();
    {
        std::lock_guard lock(mutex_);
        if (restarts == restartsSeen_[k]) return;
        restartsSeen_[k] = restarts;
    }
    chip->NativeWrite(0x300, EmulatedKernel::kDriverOui, sizeof EmulatedKernel::kDriverOui);
}

// What the driver says before the message reaches the wire: an unplugged
// device (as drm_dev_enter() makes drivers refuse) or a dead hot-plug line.
std::optional<int> ChipWire::Refused(size_t k, bool native) {
    {
        std::lock_guard lock(mutex_);
        if (removed_[k]) return -ENODEV;
        if (native && faults_.removeAt != 0 && ++nativeCalls_ == faults_.removeAt)
            removed_[k] = true;  // after this one
    }
    if (!connectors_[k].hpd) return -DeadPortError();
    return std::nullopt;
}

WireAnswer ChipWire::Native(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size) {
    if (const std::optional<int> refused = Refused(k, true)) return {*refused};
    sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr) return kSilence;
    DetectIfRestarted(k);
    const std::optional<WireReply> wire = Injected(write ? 'w' : 'r');
    if (wire == WireReply::Timeout) return kSilence;
    if (wire == WireReply::Nak) return {0, sim::AuxReply::Nack};
    if (wire == WireReply::Defer) return {0, sim::AuxReply::Defer};
    const sim::AuxReply reply =
        write ? chip->NativeWrite(address, data, size) : chip->NativeRead(address, data, size);
    if (reply == sim::AuxReply::NoReply) return kSilence;
    if (reply != sim::AuxReply::Ack) return {0, reply};
    // The chip took it; what the source hears may say otherwise.
    if (wire == WireReply::LostAck) return {-ETIMEDOUT};
    if (wire == WireReply::Short) return {static_cast<int>(size) - 1};
    return {static_cast<int>(size)};
}

// A write's bare-address start begins a new DDC request, and a read's stop
// ends the reply the chip was streaming.
WireAnswer ChipWire::I2c(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size,
                         bool more) {
    if (const std::optional<int> refused = Refused(k, false)) return {*refused};
    sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr) return kSilence;
    const std::optional<WireReply> wire = Injected('i');
    if (wire == WireReply::Timeout) return kSilence;
    if (wire == WireReply::Nak) return {0, sim::AuxReply::Nack};
    if (wire == WireReply::Defer) return {0, sim::AuxReply::Defer};
    if (size == 0 && !read && more) ddcStreams_[k].Reset();
    sim::AuxReply reply = sim::AuxReply::Ack;
    if (!read) {
        reply = chip->DdcWrite(address, data, size, more);
    } else if (size > 0) {
        reply = ddcStreams_[k].Read(chip, {}, address, data, size, size);
    }
    if (size == 0 && read && !more) ddcStreams_[k].Reset();
    if (reply == sim::AuxReply::NoReply) return kSilence;
    if (reply != sim::AuxReply::Ack) return {0, reply};
    if (wire == WireReply::LostAck) return {-ETIMEDOUT};
    if (wire == WireReply::Short && size > 1) return {static_cast<int>(size) - 1};
    return {static_cast<int>(size)};
}

}  // namespace sorv::linuxdrm
