// The emulated kernel's DP AUX and I2C-over-AUX paths, each step as the
// kernel's own helper does it; gfx/linux/emulated/kernel_behaviours.md lists them with
// the function each comes from.
#include <algorithm>
#include <cerrno>

#include "gfx/linux/emulated/kernel_model.h"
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
constexpr int kI2cDeferTries = 7;           // and 7 more for I2C DEFERs

// drm_dp_i2c_retry_count at the default 10 kHz: as many tries as the I2C
// bus needs for the piece's bytes (drm_dp_i2c_msg_duration), each taking
// the AUX request and reply (drm_dp_aux_req_duration,
// drm_dp_aux_reply_duration: 108 µs and 8 for each byte) and the retry
// interval.
int I2cRetryCount(uint32_t size) {
    const int i2cUs = (1 + 9 + 9 * static_cast<int>(size) + 1) * 1000 / 10;
    const int auxUs = 108 + 8 * static_cast<int>(size) + static_cast<int>(kRetryUs);
    return (i2cUs + auxUs - 1) / auxUs;
}

}  // namespace

void EmulatedKernel::RetryPause() {
    clock_.PassUs(kRetryUs, clock_.CounterNow());
}

// drm_dp_dpcd_access: each failure is tried again, 32 times in all, a
// short ACK as a failure (the whole piece again); the first failure's errno
// is what the caller gets. NAK and DEFER are EIO.
int EmulatedKernel::DpcdAccess(size_t k, bool write, uint32_t address, uint8_t* data,
                               uint32_t size) {
    if (const int off = ChannelOff(k)) return off;
    int first = 0;
    int ret = 0;
    for (int attempt = 0; attempt < kNativeTries; ++attempt) {
        if (ret != 0 && ret != -ETIMEDOUT) RetryPause();
        const WireAnswer a = DriverNative(k, write, address, data, size);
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
    return DpcdTransfer(k, write, offset, data, length);
}

long EmulatedKernel::DpcdTransfer(size_t k, bool write, uint32_t offset, uint8_t* data,
                                  uint32_t length) {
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

// drm_dp_i2c_do_msg: EBUSY is tried again at once, any other transfer
// error is final; a NAK, native or I2C, is EREMOTEIO at once; a DEFER is
// tried again after the retry interval, an I2C DEFER adding a try (7 at
// most). The tries: max(7, drm_dp_i2c_retry_count). A short I2C ACK
// returns what was done; the caller sends the rest.
int EmulatedKernel::I2cDoMsg(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size,
                             bool more) {
    const int tries = std::max(kI2cTries, I2cRetryCount(size));
    int deferI2c = 0;
    for (int attempt = 0; attempt < tries + deferI2c; ++attempt) {
        const WireAnswer a = DriverI2c(k, read, address, data, size, more);
        if (a.ret == -EBUSY) continue;
        if (a.ret < 0) return a.ret;
        if (a.reply == sim::AuxReply::Ack) return a.ret;
        if (a.reply == sim::AuxReply::Nack) return -EREMOTEIO;
        if (a.i2cReply && deferI2c < kI2cDeferTries) ++deferI2c;
        RetryPause();
    }
    return -EREMOTEIO;
}

// drm_dp_i2c_drain_msg: a piece's rest is sent until all of it went, and
// a short reply sets the size of the message's later pieces
// (drm_dp_i2c_xfer's transfer_size); nothing at all is EPROTO.
int EmulatedKernel::I2cDrain(size_t k, I2cMessage& m, uint32_t at, uint32_t size, uint8_t address) {
    int ret = static_cast<int>(size);
    while (size > 0) {
        const int err = I2cDoMsg(k, m.read, address, m.data + at, size, true);
        if (err <= 0) return err == 0 ? -EPROTO : err;
        if (err < static_cast<int>(size) && err < ret) ret = err;
        size -= static_cast<uint32_t>(err);
        at += static_cast<uint32_t>(err);
    }
    return ret;
}

int EmulatedKernel::I2cTransfer(int handle, I2cMessage* messages, int count) {
    size_t k = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end() || it->second.aux) return -EBADF;
        k = it->second.connector;
        // The adapter of a device that went away.
        if (wire_.Removed(k)) return -ENODEV;
        if (const int e = Fault('i')) return -e;
    }
    return I2cXfer(k, messages, count);
}

// drm_dp_i2c_xfer: per message a bare-address start and the data in pieces
// of at most 16 bytes, then one bare-address stop that ends the transaction.
int EmulatedKernel::I2cXfer(size_t k, I2cMessage* messages, int count) {
    if (const int off = ChannelOff(k)) return off;
    int err = 0;
    bool lastRead = false;
    uint8_t lastAddress = 0;
    for (int i = 0; i < count && err >= 0; ++i) {
        I2cMessage& m = messages[i];
        lastRead = m.read;
        lastAddress = static_cast<uint8_t>(m.address << 1);
        err = I2cDoMsg(k, m.read, lastAddress, nullptr, 0, true);
        uint32_t pieceBytes = kPieceBytes;
        for (uint32_t at = 0; at < m.length && err >= 0;) {
            const uint32_t n = std::min<uint32_t>(pieceBytes, m.length - at);
            err = I2cDrain(k, m, at, n, lastAddress);
            if (err > 0) pieceBytes = static_cast<uint32_t>(err);
            at += n;
        }
    }
    (void)I2cDoMsg(k, lastRead, lastAddress, nullptr, 0, false);
    return err < 0 ? err : 0;
}

}  // namespace sorv::linuxdrm
