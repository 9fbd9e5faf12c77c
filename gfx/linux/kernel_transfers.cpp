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

// drm_dp_dpcd_access: each failure is tried again, 32 times in all, a
// short ACK as a failure (the whole piece again); the first failure's errno
// is what the caller gets. NAK and DEFER are EIO.
int EmulatedKernel::DpcdAccess(size_t k, bool write, uint32_t address, uint8_t* data,
                               uint32_t size) {
    int first = 0;
    int ret = 0;
    for (int attempt = 0; attempt < kNativeTries; ++attempt) {
        if (ret != 0 && ret != -ETIMEDOUT) RetryPause();
        const WireAnswer a = wire_.Native(k, write, address, data, size);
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
        // auxdev_read_iter: the node of a device that went away.
        if (wire_.Removed(k)) return -ENODEV;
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
        const WireAnswer a = wire_.I2c(k, read, address, data, size, more);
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
        err = I2cDoMsg(k, m.read, lastAddress, nullptr, 0, true);
        for (uint32_t at = 0; at < m.length && err >= 0;) {
            const uint32_t n = std::min<uint32_t>(kPieceBytes, m.length - at);
            err = I2cDoMsg(k, m.read, lastAddress, m.data + at, n, true);
            if (err == 0) err = -EPROTO;
            if (err > 0) at += static_cast<uint32_t>(err);
        }
    }
    (void)I2cDoMsg(k, lastRead, lastAddress, nullptr, 0, false);
    return err < 0 ? err : 0;
}

}  // namespace sorv::linuxdrm
