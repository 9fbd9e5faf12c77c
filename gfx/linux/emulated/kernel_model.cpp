/*
 * Answers path calls on an emulated /sys, /proc and /dev by working out each result from the
 * connector list, the faults and the driver's personality; no file contents are stored. Paths are
 * cut up by Leaf and Split, and the names found are resolved by ByName, ByAux and ByI2c to a
 * connector, whose index also selects its wire and channel. List, ReadText, ReadLink, WriteText
 * and Stat return 0 or a positive errno, while Open returns a handle or a negative errno. mutex_
 * guards the open handles, the power setting and the connector status, which the driver's detect
 * also writes.
 */
#include "gfx/linux/emulated/kernel_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"

namespace sorv::linuxdrm {
namespace {

constexpr char kI2cBus[] = "/sys/bus/i2c/devices";
constexpr char kI2cDevClass[] = "/sys/class/i2c-dev";
constexpr char kI2cDevModule[] = "/sys/module/i2c_dev";
constexpr char kPowerFolder[] = "/sys/class/drm/card0/device/power";

// The folders above what the connectors make.
struct Folder {
    const char* path;
    std::vector<const char*> names;
};
// Matched by whole path before anything else in List except the noDrm check. Folders whose
// contents depend on connectors or faults are worked out there instead.
const Folder kFolders[] = {{"/", {"sys", "dev", "proc"}},
                           {"/sys", {"class", "bus", "module"}},
                           {"/sys/class", {"drm", "drm_dp_aux_dev", "i2c-dev"}},
                           {"/sys/bus", {"i2c"}},
                           {"/sys/bus/i2c", {"devices"}},
                           {"/sys/module", {"i2c_dev"}},
                           {"/proc/sys", {"kernel"}},
                           {"/proc/sys/kernel", {"osrelease"}}};

// The slash is part of the prefix, so "/dev" matches "/dev/i2c-4" and gives "i2c-4", but
// "/devices/x" gives an empty string. ByAux and ByI2c find nothing for an empty leaf, so callers
// need no check of their own.
std::string Leaf(const std::string& path, const std::string& folder) {
    return path.starts_with(folder + "/") ? path.substr(folder.size() + 1) : std::string();
}

// "card0-DP-1/status" -> {"card0-DP-1", "status"}
std::pair<std::string, std::string> Split(const std::string& leaf) {
    // Only the first slash splits: "card0/device/driver" gives "card0" and "device/driver".
    const size_t slash = leaf.find('/');
    if (slash == std::string::npos) return {leaf, ""};
    return {leaf.substr(0, slash), leaf.substr(slash + 1)};
}

const char* DriverName(DrmDriver d) {
    switch (d) {
        case DrmDriver::Amdgpu:
            return "amdgpu";
        case DrmDriver::Nouveau:
            return "nouveau";
        case DrmDriver::I915:
            break;
    }
    return "i915";
}

}  // namespace

// The wire is built from the members because the parameters have already been moved from. Without
// runtime PM controlOn_ is true, so power/control reads "on" and the GPU never counts as
// suspended.
EmulatedKernel::EmulatedKernel(Clock& clock, std::vector<ConnectorSpec> connectors,
                               KernelFaults faults, const sim::ChipConfig& chip,
                               const sim::Faults& chipFaults)
    : clock_(clock),
      connectors_(std::move(connectors)),
      faults_(std::move(faults)),
      wire_(clock, connectors_, faults_, chip, chipFaults),
      controlOn_(!faults_.runtimePm.enabled || faults_.runtimePm.control == "on"),
      lastBusy_(clock.CounterNow()) {
    // The channel as the driver's detect at boot left it: the connector's
    // status is that detect's result.
    channels_.resize(connectors_.size());
    // For the other drivers ChannelOff returns 0 before it looks at the channel, so the defaults
    // do.
    if (!faults_.Personality().closesChannelWithoutSink) return;
    for (size_t k = 0; k < connectors_.size(); ++k) {
        channels_[k].off = connectors_[k].status != "connected";
        // Only a channel closed by a dead line is reopened when the line returns. A "disconnected"
        // connector with a live line is off without offByLine, and ChannelOff gives -EBUSY for it
        // until a detect finds a sink.
        channels_[k].offByLine = channels_[k].off && !connectors_[k].hpd;
    }
}

EmulatedKernel::~EmulatedKernel() = default;

sim::ChipModel* EmulatedKernel::ChipOn(size_t connector) const {
    return wire_.ChipOn(connector);
}

// Null when no connector has a chip.
sim::ChipModel* EmulatedKernel::FirstChip() const {
    for (size_t k = 0; k < connectors_.size(); ++k) {
        if (sim::ChipModel* chip = wire_.ChipOn(k)) return chip;
    }
    return nullptr;
}

int EmulatedKernel::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

uint32_t EmulatedKernel::TransferCalls(char kind) const {
    return wire_.TransferCalls(kind);
}

// The names drivers give their AUX channels (and the I2C adapter on it):
// i915 intel_dp_aux_init, amdgpu amdgpu_dm_initialize_dp_connector, nouveau
// nouveau_connector_create ("sor-..." on 6.1, the connector's name from 6.7).
std::string EmulatedKernel::AuxName(size_t k) const {
    // Names are built from the connector's index, not its AUX number. For index 1 they are "AMDGPU
    // DM aux hw bus 1", "sor-0011-0f41" or "AUX B/DDI B/PHY B"; the i915 letter starts over at A
    // after 26 connectors.
    const ConnectorSpec& c = connectors_[k];
    const char letter = static_cast<char>('A' + k % 26);
    switch (faults_.driver) {
        case DrmDriver::Amdgpu:
            return fmt::format("AMDGPU DM aux hw bus {}", k);
        case DrmDriver::Nouveau:
            // Drops the card's part: "card0-DP-1" becomes "DP-1". A name without a dash stays
            // whole, since npos + 1 wraps to 0.
            if (faults_.Personality().auxNamedAfterConnector)
                return c.name.substr(c.name.find('-') + 1);
            return fmt::format("sor-{:04x}-{:04x}", 0x0010 + k, 0x0f41);
        case DrmDriver::I915:
            break;
    }
    return fmt::format("AUX {0}/DDI {0}/PHY {0}", letter);
}

// i915 and amdgpu register the AUX device from the connector's
// late_register with the connector as its parent; nouveau sets the parent
// before the connector's device exists, so it has none.
bool EmulatedKernel::AuxUnderConnector() const {
    return faults_.Personality().auxUnderConnector;
}

// The pointer goes into connectors_ itself; WriteText relies on that to work out the index.
const ConnectorSpec* EmulatedKernel::ByName(const std::string& name) const {
    for (const ConnectorSpec& c : connectors_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Decides whether an AUX device exists: it needs a number, must not have been removed on the wire,
// and noAuxDevices must be unset. The result is the connector's index: if the first connector has
// aux 3, "drm_dp_aux3" gives 0.
std::optional<size_t> EmulatedKernel::ByAux(const std::string& leaf) const {
    for (size_t k = 0; k < connectors_.size(); ++k) {
        if (connectors_[k].aux >= 0 && !wire_.Removed(k) && !faults_.noAuxDevices &&
            leaf == "drm_dp_aux" + std::to_string(connectors_[k].aux))
            return k;
    }
    return std::nullopt;
}

// Does not look at noI2cDev, because an adapter's name under the I2C bus can be read without the
// i2c-dev nodes. Stat and Open, which deal with the nodes, check it themselves.
std::optional<size_t> EmulatedKernel::ByI2c(const std::string& leaf) const {
    for (size_t k = 0; k < connectors_.size(); ++k) {
        if (connectors_[k].i2c >= 0 && !wire_.Removed(k) &&
            leaf == "i2c-" + std::to_string(connectors_[k].i2c))
            return k;
    }
    return std::nullopt;
}

int EmulatedKernel::List(const std::string& path, std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    // Cleared first, so a call that ends in ENOENT leaves the list empty.
    names.clear();
    if (faults_.noDrm && (path.starts_with(kDrmClass) || path.starts_with(kAuxClass)))
        return ENOENT;
    for (const Folder& f : kFolders) {
        if (path == f.path) {
            names.assign(f.names.begin(), f.names.end());
            return 0;
        }
    }
    if (path == kDrmClass) {
        names = {"card0", "version"};
        for (const ConnectorSpec& c : connectors_)
            names.push_back(c.name);
        return 0;
    }
    if (path == kAuxClass || path == "/dev") {
        if (path == kAuxClass && faults_.noAuxDevices) return ENOENT;
        for (size_t k = 0; k < connectors_.size(); ++k) {
            // A connector without an AUX device has a negative number, which ByAux never matches,
            // so it adds no entry.
            if (ByAux("drm_dp_aux" + std::to_string(connectors_[k].aux)))
                names.push_back("drm_dp_aux" + std::to_string(connectors_[k].aux));
            if (path == "/dev" && connectors_[k].i2c >= 0 && !faults_.noI2cDev)
                names.push_back("i2c-" + std::to_string(connectors_[k].i2c));
        }
        return 0;
    }
    if (path == kI2cBus || path == kI2cDevClass) {
        if (path == kI2cDevClass && faults_.noI2cDev) return ENOENT;
        for (const ConnectorSpec& c : connectors_) {
            if (c.i2c >= 0) names.push_back("i2c-" + std::to_string(c.i2c));
        }
        return 0;
    }
    // Success with no names: that the folder exists is the whole answer.
    if (path == kI2cDevModule) return faults_.noI2cDev ? ENOENT : 0;
    if (path == "/proc") {
        names = {"sys"};
        if (faults_.fwupdPid != 0) names.push_back(std::to_string(faults_.fwupdPid));
        return 0;
    }
    if (faults_.fwupdPid != 0 && path == fmt::format("/proc/{}", faults_.fwupdPid)) {
        names = {"comm"};
        return 0;
    }
    // A leaf that does not resolve falls through the remaining branches and ends in ENOENT at the
    // connector lookup.
    if (const auto [adapter, rest] = Split(Leaf(path, kI2cBus)); rest.empty() && ByI2c(adapter)) {
        names = {"name"};
        return 0;
    }
    if (path == std::string(kDrmClass) + "/card0") {
        names = {"device"};
        return 0;
    }
    if (path == std::string(kDrmClass) + "/card0/device") {
        names = {"driver", "power"};
        return 0;
    }
    if (path == kPowerFolder) {
        names = {"control", "runtime_status", "autosuspend_delay_ms"};
        return 0;
    }
    if (const auto [device, rest] = Split(Leaf(path, kAuxClass)); rest.empty() && ByAux(device)) {
        names = {"name", "dev"};
        if (AuxUnderConnector()) names.push_back("device");
        return 0;
    }
    const auto [name, rest] = Split(Leaf(path, kDrmClass));
    const ConnectorSpec* c = ByName(name);
    if (c == nullptr || !rest.empty()) return ENOENT;
    names = {"status", "enabled", "modes"};
    // Only a driver that makes the connector the AUX device's parent shows the device and its
    // adapter here; for the others the folder ends with the three attributes.
    if (!AuxUnderConnector()) return 0;
    if (ByAux("drm_dp_aux" + std::to_string(c->aux)))
        names.push_back("drm_dp_aux" + std::to_string(c->aux));
    // The adapter appears either as the "ddc" link, which ReadLink resolves, or under its own
    // name.
    if (c->i2c >= 0) names.push_back(c->ddcLink ? "ddc" : "i2c-" + std::to_string(c->i2c));
    return 0;
}

// Text is set only on success and then ends in a newline, as sysfs files do.
int EmulatedKernel::ReadText(const std::string& path, std::string& text) {
    std::lock_guard lock(mutex_);
    if (path == kOsRelease) {
        text = std::string(faults_.Personality().osRelease) + "\n";
        return 0;
    }
    if (path.starts_with(fmt::format("{}/", kPowerFolder)) && !faults_.noDrm) {
        // The PM core's files (drivers/base/power/sysfs.c): a PCI GPU whose
        // driver never allows runtime PM reads "on" and "active", as
        // pci_pm_init leaves it (pm_runtime_forbid).
        const std::string leaf = Leaf(path, kPowerFolder);
        const KernelFaults::RuntimePm& pm = faults_.runtimePm;
        if (leaf == "control") {
            text = controlOn_ ? "on\n" : "auto\n";
        } else if (leaf == "runtime_status") {
            // Worked out from the clock at each read, and reading does not touch lastBusy_, so
            // polling cannot keep the GPU awake. With a delay of 5000 ms it turns to "suspended"
            // once 5000 ms have passed since the last use.
            text = GpuSuspended() ? "suspended\n" : "active\n";
        } else if (leaf == "autosuspend_delay_ms" && pm.enabled) {
            text = fmt::format("{}\n", pm.autosuspendMs);
        } else {
            return ENOENT;
        }
        return 0;
    }
    if (const auto [device, rest] = Split(Leaf(path, kAuxClass)); rest == "name") {
        const auto k = ByAux(device);
        if (!k) return ENOENT;
        text = AuxName(*k) + "\n";
        return 0;
    }
    if (const auto [adapter, rest] = Split(Leaf(path, kI2cBus)); rest == "name") {
        const auto k = ByI2c(adapter);
        if (!k) return ENOENT;
        text = AuxName(*k) + "\n";
        return 0;
    }
    if (faults_.fwupdPid != 0 && path == fmt::format("/proc/{}/comm", faults_.fwupdPid)) {
        text = "fwupd\n";
        return 0;
    }
    const auto [name, rest] = Split(Leaf(path, kDrmClass));
    const ConnectorSpec* c = ByName(name);
    if (c == nullptr || rest != "status" || faults_.noDrm) return ENOENT;
    // The result of the last detect; reading it does not start a new one.
    text = c->status + "\n";
    return 0;
}

int EmulatedKernel::ReadLink(const std::string& path, std::string& target) {
    std::lock_guard lock(mutex_);
    const std::string leaf = Leaf(path, kDrmClass);
    if (leaf == "card0/device/driver" && !faults_.noDrm) {
        target = std::string("../../../bus/pci/drivers/") + DriverName(faults_.driver);
        return 0;
    }
    // The counterpart of the "device" entry in List, under the same condition, so the link
    // resolves just where it is listed.
    if (const auto [device, rest] = Split(Leaf(path, kAuxClass));
        rest == "device" && AuxUnderConnector()) {
        const auto k = ByAux(device);
        if (!k) return ENOENT;
        target = "../../../" + connectors_[*k].name;
        return 0;
    }
    const auto [name, rest] = Split(leaf);
    const ConnectorSpec* c = ByName(name);
    if (c == nullptr || !c->ddcLink || c->i2c < 0 || rest != "ddc" || !AuxUnderConnector())
        return ENOENT;
    target = "../../../i2c-" + std::to_string(c->i2c);
    return 0;
}

// power/control: "on" wakes the GPU and keeps it so (pm_runtime_forbid),
// "auto" lets it suspend once idle for the delay (pm_runtime_allow); that
// the idle time counts from the write is a guess. Only root may write.
int EmulatedKernel::WriteText(const std::string& path, const std::string& text) {
    // Takes off one newline, as echo adds it: "auto\n" is accepted, while "auto\n\n" ends in
    // EINVAL.
    const std::string value = text.ends_with("\n") ? text.substr(0, text.size() - 1) : text;
    // A connector's status: "detect" probes it again (drm_sysfs.c:
    // status_store, through fill_modes to the driver's detect).
    if (const auto [name, rest] = Split(Leaf(path, kDrmClass)); rest == "status") {
        if (ByName(name) == nullptr || faults_.noDrm) return ENOENT;
        if (faults_.powerWriteError != 0) return faults_.powerWriteError;
        if (value != "detect") return EINVAL;
        // ByName returns an address inside connectors_, so its distance from the start is the
        // index.
        const size_t k = static_cast<size_t>(ByName(name) - connectors_.data());
        // For the other drivers "detect" is accepted and changes nothing.
        if (faults_.Personality().closesChannelWithoutSink) NouveauDetect(k);
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (path != fmt::format("{}/control", kPowerFolder) || faults_.noDrm) return ENOENT;
    if (faults_.powerWriteError != 0) return faults_.powerWriteError;
    if (value != "on" && value != "auto") return EINVAL;
    // Compared before controlOn_ is overwritten, so only a real change restarts the idle time;
    // writing "auto" again does not put off the suspend.
    if ((value == "on") != controlOn_) lastBusy_ = clock_.CounterNow();
    controlOn_ = value == "on";
    return 0;
}

// What the open finds: a node of this kernel, or nothing.
int EmulatedKernel::Stat(const std::string& path, NodeOwner& owner) {
    // Finds the same nodes as Open but ignores openError, so a node can be seen here and still
    // fail to open. The owner is left alone on ENOENT.
    std::lock_guard lock(mutex_);
    const std::string leaf = Leaf(path, "/dev");
    if (!ByAux(leaf) && (faults_.noI2cDev || !ByI2c(leaf))) return ENOENT;
    owner = faults_.nodes;
    return 0;
}

int EmulatedKernel::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    const std::string leaf = Leaf(path, "/dev");
    std::optional<size_t> k = ByAux(leaf);
    const bool aux = k.has_value();
    if (!aux && !faults_.noI2cDev) k = ByI2c(leaf);
    if (!k) return -ENOENT;
    if (faults_.openError != 0) return -faults_.openError;
    // The entry keeps the connector's index rather than the path, so a handle stays in the table
    // after its device is removed, until Close.
    open_[nextHandle_] = {aux, *k};
    return nextHandle_++;
}

void EmulatedKernel::Close(int handle) {
    std::lock_guard lock(mutex_);
    // An unknown handle erases nothing, so closing twice does no harm to the table.
    open_.erase(handle);
}

// Counts the calls of each kind from 1 and returns the error of the first entry that matches, or
// 0. With every 0, nth 3 hits only the third call and nth 0 hits each one. With every 2, nth 3
// hits calls 3, 5 and 7, and nth 0 hits 2, 4 and 6. It takes no lock itself.
int EmulatedKernel::Fault(char kind) {
    const uint32_t n = ++calls_[kind];
    for (const KernelFaults::Transfer& f : faults_.transfers) {
        if (f.kind != kind) continue;
        if (f.every == 0 && (f.nth == 0 || f.nth == n)) return f.error;
        const uint32_t first = f.nth != 0 ? f.nth : f.every;
        // The test n >= first must come before the unsigned subtraction: with nth 4 and every 5,
        // the third call would wrap to 4294967295, a multiple of 5, and fail too early.
        if (f.every != 0 && n >= first && (n - first) % f.every == 0) return f.error;
    }
    return 0;
}

}  // namespace sorv::linuxdrm
