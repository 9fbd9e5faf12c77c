#pragma once

#include <memory>
#include <string>

#include "gfx/linux/emulated/chip_wire.h"
#include "simknobs/sim_options.h"
#include "tests/kernel/chip_server.h"

namespace sorv::test {

// The environment scripts/kernel-test.sh gives the guest: the test DRM
// driver's module file. Empty outside the guest.
std::string GuestModule();

// The guest's kernel set up as a row's --sim knobs describe it: the test
// DRM driver loaded with one connector per emulated one (their status, the
// AUX device's parent and name as the knobs' driver has them), i2c-dev
// loaded or not, and the chip server answering with the same chip wire the
// emulated kernel uses.
class GuestKernel {
  public:
    GuestKernel() = default;
    ~GuestKernel();
    GuestKernel(const GuestKernel&) = delete;
    GuestKernel& operator=(const GuestKernel&) = delete;

    // False with the reason when the knobs ask for what the test driver
    // cannot be, or the kernel refused. A quick chip has its own delays cut
    // short and no link time: the kernel's path is what is under test.
    bool Bring(const std::string& knobs, std::string& error, bool quickChip = true);
    void Leave();

    const simknobs::SimSetup& Setup() const { return setup_; }
    linuxdrm::ChipWire& Wire() { return *wire_; }
    // Waits until the driver's own work (a detect) has left the wire quiet.
    void Settle();
    // The number of the I2C adapter on connector k's AUX channel; -1: none.
    int I2cAdapterOf(size_t k) const;

  private:
    simknobs::SimSetup setup_;
    std::vector<linuxdrm::ConnectorSpec> connectors_;
    std::unique_ptr<linuxdrm::ChipWire> wire_;
    std::unique_ptr<ChipServer> server_;
    bool loaded_ = false;
    bool i2cDevRemoved_ = false;
};

}  // namespace sorv::test
