#include "tests/kernel/chip_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/kernel/module/sorv_test_dp.h"

namespace sorv::test {
namespace {

// The AUX request and reply codes, as the DisplayPort standard gives them
// and the kernel's helpers use them.
constexpr uint32_t kNative = 0x8;
constexpr uint32_t kRead = 0x1;
constexpr uint32_t kMot = 0x4;  // I2C: the transaction goes on after this
constexpr uint32_t kNativeNak = 0x1;
constexpr uint32_t kNativeDefer = 0x2;
constexpr uint32_t kI2cNak = 0x1 << 2;

uint32_t NativeReplyBits(sim::AuxReply reply) {
    switch (reply) {
        case sim::AuxReply::Nack:
            return kNativeNak;
        case sim::AuxReply::Defer:
            return kNativeDefer;
        default:
            return 0;
    }
}

constexpr uint32_t kI2cDefer = 0x2 << 2;

// The wire says whether a NAK or DEFER is the I2C one or the native one.
uint32_t I2cReplyBits(const linuxdrm::WireAnswer& answer) {
    if (!answer.i2cReply) return NativeReplyBits(answer.reply);
    if (answer.reply == sim::AuxReply::Nack) return kI2cNak;
    return answer.reply == sim::AuxReply::Defer ? kI2cDefer : 0;
}

}  // namespace

bool ChipServer::Start(const std::string& device, std::string& error) {
    fd_ = open(device.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = "opening " + device + " failed: " + std::strerror(errno);
        return false;
    }
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ChipServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void ChipServer::Serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sorv_test_dp_request q{};
        if (read(fd_, &q, sizeof q) != static_cast<ssize_t>(sizeof q)) continue;
        sorv_test_dp_reply a{};
        a.seq = q.seq;
        a.port = q.port;
        const uint32_t size = std::min<uint32_t>(q.size, SORV_TEST_DP_PIECE);
        const bool read = (q.request & kRead) != 0;
        uint8_t* data = read ? a.data : q.data;
        linuxdrm::WireAnswer answer{};
        if ((q.request & kNative) != 0) {
            answer = wire_.Native(q.port, !read, q.address, data, size,
                                  (q.flags & SORV_TEST_DP_BY_DRIVER) != 0);
            a.reply = NativeReplyBits(answer.reply);
        } else {
            answer = wire_.I2c(q.port, read, static_cast<uint8_t>(q.address << 1), data, size,
                               (q.request & kMot) != 0, (q.flags & SORV_TEST_DP_BY_DRIVER) != 0);
            a.reply = I2cReplyBits(answer);
        }
        ++served_;
        a.ret = answer.ret;
        // Silence: how long the driver waits for it is the driver's.
        if (answer.silent) a.flags |= SORV_TEST_DP_SILENT;
        if (wire_.Removed(q.port)) a.flags |= SORV_TEST_DP_REMOVE;
        // What the driver makes of a dead line or a restart is the test
        // driver's, from the driver table.
        if (answer.noSink) a.flags |= SORV_TEST_DP_NO_SINK;
        if (answer.restarted) a.flags |= SORV_TEST_DP_RESTARTED;
        // A reply the driver no longer waits for (it timed out) is refused
        // with ESTALE; the kernel has moved on, and so does the server.
        (void)write(fd_, &a, sizeof a);
    }
}

}  // namespace sorv::test
