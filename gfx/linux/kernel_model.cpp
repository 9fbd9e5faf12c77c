/*
 * Answers the KernelIo calls from a list of connectors and simulated chips held in memory, with
 * failures injected on request. Listing, text, link and ownership calls build their answers from
 * the connector specs. Open turns a device path into a handle that remembers the connector and
 * whether it is the AUX or the I2C side. Transfers look that handle up, let Fault count the call
 * and maybe fail it, then pass it to the connector's chip. The handle table and the call counters
 * are shared state, used under mutex_.
 */
#include "gfx/linux/kernel_model.h"

#include <algorithm>
#include <cerrno>

namespace sorv::linuxdrm {
namespace {

// Retries after the first try, so a chip that keeps deferring is asked 33 times before Native
// gives -EBUSY.
constexpr int kDeferRetries = 32;  // as the kernel's AUX helpers retry

// The part below the folder: "/sys/class/drm/card0/device" under kDrmClass gives "card0/device".
// The folder itself, or a path outside it, gives an empty string.
std::string Leaf(const std::string& path, const std::string& folder) {
    return path.starts_with(folder + "/") ? path.substr(folder.size() + 1) : std::string();
}

}  // namespace

EmulatedKernel::EmulatedKernel(Clock& clock, std::vector<ConnectorSpec> connectors,
                               KernelFaults faults, const sim::ChipConfig& chip,
                               const sim::Faults& chipFaults)
    : connectors_(std::move(connectors)), faults_(std::move(faults)) {
    // One entry per connector, null where it has no chip, so that the same index serves
    // connectors_ and chips_. The loop reads the member because the parameter has been moved from.
    for (const ConnectorSpec& c : connectors_) {
        chips_.push_back(c.chip
                             ? std::make_unique<sim::ChipModel>(clock, c.chipConfig.value_or(chip),
                                                                c.chipFaults.value_or(chipFaults))
                             : nullptr);
    }
}

EmulatedKernel::~EmulatedKernel() = default;

sim::ChipModel* EmulatedKernel::ChipOn(size_t connector) const {
    return connector < chips_.size() ? chips_[connector].get() : nullptr;
}

sim::ChipModel* EmulatedKernel::FirstChip() const {
    for (const auto& c : chips_) {
        if (c) return c.get();
    }
    return nullptr;
}

int EmulatedKernel::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

const ConnectorSpec* EmulatedKernel::ByName(const std::string& name) const {
    for (const ConnectorSpec& c : connectors_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

int EmulatedKernel::List(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    if (path == kDrmClass) {
        if (faults_.noDrm) return ENOENT;
        names = {"card0", "version"};
        for (const ConnectorSpec& c : connectors_)
            names.push_back(c.name);
        return 0;
    }
    if (path == kAuxClass) {
        if (faults_.noAuxDevices || faults_.noDrm) return ENOENT;
        for (const ConnectorSpec& c : connectors_) {
            if (c.aux >= 0) names.push_back("drm_dp_aux" + std::to_string(c.aux));
        }
        return 0;
    }
    // The whole rest of the path must be a connector's name; anything deeper, such as its
    // "status", gives ENOENT.
    const ConnectorSpec* c = ByName(Leaf(path, kDrmClass));
    if (c == nullptr || faults_.noDrm) return ENOENT;
    names = {"status", "enabled", "modes"};
    if (c->aux >= 0 && !faults_.noAuxDevices)
        names.push_back("drm_dp_aux" + std::to_string(c->aux));
    // A bus appears either as the "ddc" link, whose target ReadLink gives, or as an entry that
    // itself carries the bus number.
    if (c->i2c >= 0) names.push_back(c->ddcLink ? "ddc" : "i2c-" + std::to_string(c->i2c));
    return 0;
}

int EmulatedKernel::ReadText(const std::string& path, std::string& text) {
    const std::string leaf = Leaf(path, kDrmClass);
    const size_t slash = leaf.find('/');
    const ConnectorSpec* c = ByName(leaf.substr(0, slash));
    // Without a slash, npos + 1 wraps to 0 and the whole leaf is compared. A card's power/control
    // gets ENOENT here, so ReadGpuPower finds no card on this kernel.
    if (c == nullptr || leaf.substr(slash + 1) != "status") return ENOENT;
    text = c->connected ? "connected\n" : "disconnected\n";
    return 0;
}

int EmulatedKernel::ReadLink(const std::string& path, std::string& target) {
    const std::string leaf = Leaf(path, kDrmClass);
    if (leaf == "card0/device/driver" && !faults_.noDrm) {
        target = "../../../bus/pci/drivers/emulated";
        return 0;
    }
    const size_t slash = leaf.find('/');
    const ConnectorSpec* c = ByName(leaf.substr(0, slash));
    if (c == nullptr || !c->ddcLink || c->i2c < 0 || leaf.substr(slash + 1) != "ddc") return ENOENT;
    target = "../../../i2c-" + std::to_string(c->i2c);
    return 0;
}

int EmulatedKernel::Stat(const std::string& path, NodeOwner& owner) {
    // As a distribution's rules leave the nodes: the video group may use them.
    for (const ConnectorSpec& c : connectors_) {
        if ((c.aux >= 0 && !faults_.noAuxDevices &&
             path == "/dev/drm_dp_aux" + std::to_string(c.aux)) ||
            (c.i2c >= 0 && path == "/dev/i2c-" + std::to_string(c.i2c))) {
            owner = {"root", "video", 0660};
            return 0;
        }
    }
    return ENOENT;
}

int EmulatedKernel::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < connectors_.size(); ++i) {
        const ConnectorSpec& c = connectors_[i];
        const bool aux = c.aux >= 0 && !faults_.noAuxDevices &&
                         path == "/dev/drm_dp_aux" + std::to_string(c.aux);
        const bool i2c = c.i2c >= 0 && path == "/dev/i2c-" + std::to_string(c.i2c);
        if (!aux && !i2c) continue;
        // The injected error applies only to a node that exists; an unknown path still gets
        // -ENOENT. An unplugged connector's node opens normally and fails at the transfer.
        if (faults_.openError != 0) return -faults_.openError;
        open_[nextHandle_] = {aux, i};
        return nextHandle_++;
    }
    return -ENOENT;
}

void EmulatedKernel::Close(int handle) {
    std::lock_guard lock(mutex_);
    open_.erase(handle);
}

// The caller holds mutex_. Calls are counted per kind over all connectors, and the first matching
// entry wins: nth 3 fails the call that brings the count to 3, nth 0 fails each one.
int EmulatedKernel::Fault(char kind) {
    const uint32_t n = ++calls_[kind];
    for (const KernelFaults::Transfer& f : faults_.transfers) {
        if (f.kind == kind && (f.nth == 0 || f.nth == n)) return f.error;
    }
    return 0;
}

long EmulatedKernel::Native(bool write, int handle, uint8_t* data, uint32_t length,
                            uint32_t offset) {
    sim::ChipModel* chip = nullptr;
    {
        // The kernel serialises each AUX channel on its own: the chip (with
        // its own lock) answers outside this one.
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end() || !it->second.aux) return -EBADF;
        // Counted after the handle check but before the connection check: a bad handle uses up no
        // number, a transfer to an unplugged connector does.
        if (const int e = Fault(write ? 'w' : 'r')) return -e;
        chip = chips_[it->second.connector].get();
        if (!connectors_[it->second.connector].connected || chip == nullptr) return -ETIMEDOUT;
    }
    // A cut transfer still succeeds and returns the smaller count: 16 bytes asked with a limit of
    // 4 returns 4, and the caller has to ask for the rest.
    if (faults_.shortTransfers != 0) length = std::min(length, faults_.shortTransfers);
    // Starting as Defer lets the loop make its first call; any other reply ends it.
    sim::AuxReply reply = sim::AuxReply::Defer;
    for (int i = 0; i <= kDeferRetries && reply == sim::AuxReply::Defer; ++i) {
        reply = write ? chip->NativeWrite(offset, data, length)
                      : chip->NativeRead(offset, data, length);
    }
    switch (reply) {
        case sim::AuxReply::Ack:
            return length;
        case sim::AuxReply::Nack:
            return -EIO;
        case sim::AuxReply::Defer:
            return -EBUSY;
        default:
            return -ETIMEDOUT;
    }
}

long EmulatedKernel::PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) {
    return Native(false, handle, data, length, offset);
}

long EmulatedKernel::PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) {
    // The cast only lets both directions share Native, which hands the buffer to NativeWrite when
    // write is true.
    return Native(true, handle, const_cast<uint8_t*>(data), length, offset);
}

int EmulatedKernel::I2cTransfer(int handle, I2cMessage* messages, int count) {
    // Held until the last message is done, unlike in Native, so no other I2C transfer comes
    // between a write and the read that follows it.
    std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    if (it == open_.end() || it->second.aux) return -EBADF;
    if (const int e = Fault('i')) return -e;
    sim::ChipModel* chip = chips_[it->second.connector].get();
    if (!connectors_[it->second.connector].connected || chip == nullptr) return -ETIMEDOUT;
    for (int i = 0; i < count; ++i) {
        I2cMessage& m = messages[i];
        // The chip takes the address in 8-bit form, with the direction bit left 0: 0x50 becomes
        // 0xA0.
        const auto address = static_cast<uint8_t>(m.address << 1);
        sim::AuxReply reply;
        if (m.read) {
            uint32_t got = 0;
            // Bytes the chip does not fill read as zero instead of what the caller's buffer held
            // before.
            std::fill(m.data, m.data + m.length, uint8_t{0});
            reply = chip->DdcRead(address, m.data, m.length, &got);
        } else {
            reply = chip->DdcWrite(address, m.data, m.length, false);
        }
        // The first message without an Ack ends the transfer; those before it have already reached
        // the chip. A Defer is not retried here and ends as -ETIMEDOUT.
        if (reply == sim::AuxReply::Nack) return -EREMOTEIO;
        if (reply != sim::AuxReply::Ack) return -ETIMEDOUT;
    }
    return 0;
}

}  // namespace sorv::linuxdrm
