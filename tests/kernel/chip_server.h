#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "gfx/linux/emulated/chip_wire.h"

namespace sorv::test {

// The chips behind the test DRM driver's connectors (tests/kernel/module/sorv_test_dp.c):
// reads each AUX message the kernel hands that driver's transfer() from its
// device, lets the chip wire answer it (the chip model and the wire's
// faults), and writes the reply back unchanged. What the kernel's helpers
// do with the reply is then Debian's own code, not ours.
class ChipServer {
  public:
    explicit ChipServer(linuxdrm::ChipWire& wire) : wire_(wire) {}
    ~ChipServer() { Stop(); }
    ChipServer(const ChipServer&) = delete;
    ChipServer& operator=(const ChipServer&) = delete;

    // Opens the driver's device and serves it on a thread of its own; false
    // with the reason.
    bool Start(const std::string& device, std::string& error);
    void Stop();
    // Messages answered so far.
    uint64_t Served() const { return served_.load(); }

  private:
    void Serve();

    linuxdrm::ChipWire& wire_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> served_{0};
    std::thread thread_;
};

}  // namespace sorv::test
