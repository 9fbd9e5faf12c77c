// The emulated kernel's DP AUX and I2C-over-AUX paths, each step as the
// kernel's own helper does it; gfx/linux/kernel_behaviours.md lists them with
// the function each comes from.
#include <algorithm>
#include <cerrno>

#include "gfx/linux/kernel_model.h"
#include "platform/clock.h"

namespace sorv::linuxdrm {
namespace {

constexpr int kNativeTries = 32;            // drm_dp_dpcd_access
constexpr uint32_t kPieceBytes = 16;        // DP_AUX_MAX_PAYLOAD_BYTES
constexpr uint32_t kAuxEnd = 1u << 20;      // AUX_MAX_OFFSET, the node's size
constexpr uint32_t kAddressBits = 0xFFFFF;  // the request's 20 address bits
constexpr int64_t kRetryUs = 500;           // AUX_RETRY_INTERVAL
constexpr uint32_t kDpcdRev = 0x00000;      // what drm_dp_dpcd_probe reads
constexpr int kI2cTries = 7;                // drm_dp_i2c_do_msg: at least 7,
constexpr int kI2cTriesFor16 = 22;          // more for longer pieces at 10 kHz

}  // namespace

void EmulatedKernel::RetryPause() {
    clock_.PassUs(kRetryUs, clock_.CounterNow());
}

std::optional<WireReply> EmulatedKernel::Injected(char kind) {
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
int EmulatedKernel::DeadPortError() const {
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
void EmulatedKernel::DetectIfRestarted(size_t k) {
    sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr || !faults_.driverOui) return;
    const uint64_t restarts = chip->Restarts();
    {
        std::lock_guard lock(mutex_);
        if (restarts == restartsSeen_[k]) return;
        restartsSeen_[k] = restarts;
    }
    chip->NativeWrite(0x300, kDriverOui, sizeof kDriverOui);
}

// The driver's transfer() for one native message.
EmulatedKernel::Answer EmulatedKernel::NativeTransfer(size_t k, bool write, uint32_t address,
                                                      uint8_t* data, uint32_t size) {
    sim::ChipModel* chip = chips_[k].get();
    if (!connectors_[k].hpd) return {-DeadPortError()};
    if (chip == nullptr) return {-ETIMEDOUT};
    DetectIfRestarted(k);
    const std::optional<WireReply> wire = Injected(write ? 'w' : 'r');
    if (wire == WireReply::Timeout) return {-ETIMEDOUT};
    if (wire == WireReply::Nak) return {0, sim::AuxReply::Nack};
    if (wire == WireReply::Defer) return {0, sim::AuxReply::Defer};
    const sim::AuxReply reply =
        write ? chip->NativeWrite(address, data, size) : chip->NativeRead(address, data, size);
    if (reply == sim::AuxReply::NoReply) return {-ETIMEDOUT};
    if (reply != sim::AuxReply::Ack) return {0, reply};
    // The chip took it; what the source hears may say otherwise.
    if (wire == WireReply::LostAck) return {-ETIMEDOUT};
    if (wire == WireReply::Short) return {static_cast<int>(size) - 1};
    return {static_cast<int>(size)};
}

// drm_dp_dpcd_access: each failure is tried again, 32 times in all, a
// short ACK as a failure (the whole piece again); the first failure's errno
// is what the caller gets. NAK and DEFER are EIO.
int EmulatedKernel::DpcdAccess(size_t k, bool write, uint32_t address, uint8_t* data,
                               uint32_t size) {
    int first = 0;
    int ret = 0;
    for (int attempt = 0; attempt < kNativeTries; ++attempt) {
        if (ret != 0 && ret != -ETIMEDOUT) RetryPause();
        const Answer a = NativeTransfer(k, write, address, data, size);
        ret = a.ret;
        if (ret >= 0) {
            if (a.reply == sim::AuxReply::Ack && ret == static_cast<int>(size)) return ret;
            ret = a.reply == sim::AuxReply::Ack ? -EPROTO : -EIO;
        }
        if (first == 0) first = ret;
    }
    return first;
}

// auxdev_read_iter and auxdev_write_iter: the offset is the DPCD address,
// cut at the node's 1 MiB end only below it; pieces of 16 bytes, each read
// after drm_dp_dpcd_read's 1-byte probe of DPCD_REV; the bytes done so far
// when a later piece fails.
long EmulatedKernel::AuxIter(bool write, int handle, uint8_t* data, uint32_t length,
                             uint32_t offset) {
    size_t k = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end() || !it->second.aux) return -EBADF;
        k = it->second.connector;
        if (faults_.removeAt != 0 && ++nodeCalls_ >= faults_.removeAt) removed_[k] = true;
        if (removed_[k]) return -ENODEV;
        if (const int e = Fault(write ? 'w' : 'r')) return -e;
    }
    if (faults_.shortTransfers != 0) length = std::min(length, faults_.shortTransfers);
    if (offset < kAuxEnd) length = std::min(length, kAuxEnd - offset);
    uint32_t done = 0;
    long res = 0;
    while (done < length) {
        const uint32_t n = std::min(kPieceBytes, length - done);
        // i915 puts 20 address bits in the request (intel_dp_aux_header).
        const uint32_t address = (offset + done) & kAddressBits;
        if (!write) {
            uint8_t rev = 0;
            res = DpcdAccess(k, false, kDpcdRev, &rev, 1);
            if (res < 0) break;
        }
        res = DpcdAccess(k, write, address, data + done, n);
        if (res <= 0) break;
        done += static_cast<uint32_t>(res);
    }
    return done > 0 ? static_cast<long>(done) : res;
}

long EmulatedKernel::PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) {
    return AuxIter(false, handle, data, length, offset);
}

long EmulatedKernel::PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) {
    // Only read from: the chip takes a copy.
    return AuxIter(true, handle, const_cast<uint8_t*>(data), length, offset);
}

// The driver's transfer() for one I2C-over-AUX message; `size` 0 is a
// bare address (the start or the stop).
EmulatedKernel::Answer EmulatedKernel::I2cTransferOne(size_t k, bool read, uint8_t address,
                                                      uint8_t* data, uint32_t size, bool more) {
    sim::ChipModel* chip = chips_[k].get();
    if (!connectors_[k].hpd) return {-DeadPortError()};
    if (chip == nullptr) return {-ETIMEDOUT};
    const std::optional<WireReply> wire = Injected('i');
    if (wire == WireReply::Timeout) return {-ETIMEDOUT};
    if (wire == WireReply::Nak) return {0, sim::AuxReply::Nack};
    if (wire == WireReply::Defer) return {0, sim::AuxReply::Defer};
    sim::AuxReply reply = sim::AuxReply::Ack;
    if (!read) {
        reply = chip->DdcWrite(address, data, size, more);
    } else if (size > 0) {
        reply = ddcStreams_[k].Read(chip, {}, address, data, size, size);
    }
    if (reply == sim::AuxReply::NoReply) return {-ETIMEDOUT};
    if (reply != sim::AuxReply::Ack) return {0, reply};
    if (wire == WireReply::LostAck) return {-ETIMEDOUT};
    if (wire == WireReply::Short && size > 1) return {static_cast<int>(size) - 1};
    return {static_cast<int>(size)};
}

// drm_dp_i2c_do_msg: a transfer error is final; a native NAK or an I2C NAK
// is EREMOTEIO at once; a native DEFER is tried again, and so is it when
// the tries run out. The chip's own NAK is the I2C NAK, its DEFER the native
// one; the I2C DEFER's 7 extra tries are not modelled.
// The tries follow the time the bytes take on a 10 kHz I2C bus
// (drm_dp_i2c_retry_count), here in proportion to the 22 of a 16-byte piece.
int EmulatedKernel::I2cDoMsg(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size,
                             bool more) {
    const int tries = std::max(kI2cTries, (kI2cTriesFor16 * static_cast<int>(size) + 15) / 16);
    for (int attempt = 0; attempt < tries; ++attempt) {
        const Answer a = I2cTransferOne(k, read, address, data, size, more);
        if (a.ret < 0) return a.ret;
        if (a.reply == sim::AuxReply::Ack) return a.ret;
        if (a.reply == sim::AuxReply::Nack) return -EREMOTEIO;
        RetryPause();
    }
    return -EREMOTEIO;
}

// drm_dp_i2c_xfer: per message a bare-address start, the data in pieces
// of at most 16 bytes (a short piece's rest sent again, nothing at all being
// EPROTO), then one bare-address stop that ends the transaction.
int EmulatedKernel::I2cTransfer(int handle, I2cMessage* messages, int count) {
    size_t k = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end() || it->second.aux) return -EBADF;
        k = it->second.connector;
        if (const int e = Fault('i')) return -e;
    }
    int err = 0;
    bool lastRead = false;
    uint8_t lastAddress = 0;
    for (int i = 0; i < count && err >= 0; ++i) {
        I2cMessage& m = messages[i];
        lastRead = m.read;
        lastAddress = static_cast<uint8_t>(m.address << 1);
        if (!m.read) ddcStreams_[k].Reset();
        err = I2cDoMsg(k, m.read, lastAddress, nullptr, 0, true);
        for (uint32_t at = 0; at < m.length && err >= 0;) {
            const uint32_t n = std::min<uint32_t>(kPieceBytes, m.length - at);
            err = I2cDoMsg(k, m.read, lastAddress, m.data + at, n, true);
            if (err == 0) err = -EPROTO;
            if (err > 0) at += static_cast<uint32_t>(err);
        }
    }
    (void)I2cDoMsg(k, lastRead, lastAddress, nullptr, 0, false);
    if (lastRead) ddcStreams_[k].Reset();
    return err < 0 ? err : 0;
}

}  // namespace sorv::linuxdrm
