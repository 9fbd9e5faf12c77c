/*
 * Turns the running guest kernel into the one a row's knobs describe, and back again. Bring parses
 * the knobs, refuses what the test module cannot play, loads i2c-dev, the DRM helpers and the
 * module with matching parameters, and last starts the chip wire and the server that answers the
 * module. Leave undoes this, guided by loaded_ and i2cDevRemoved_, so a Bring that fails halfway
 * is cleaned up by the next Bring, Leave or the destructor. The parsed setup outlives Leave and is
 * replaced only by the next Bring.
 */
#include "tests/kernel/guest_kernel.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "gfx/linux/emulated/kernel_model.h"
#include "platform/clock.h"

namespace sorv::test {
namespace {

constexpr char kModuleName[] = "sorv_test_dp";
constexpr char kServerDevice[] = "/dev/sorv_test_dp";
// A quick chip: the guest runs on the real clock, and the kernel's path is
// under test, not the chip's pace.
constexpr char kQuickChip[] =
    "link=off,erase_ms=300,validate_ms=50,boot_ms=20,process_ms=10,flash_info_ms=5";

// The dot after 6.1 matters: 6.1.0 matches, 6.12.0 does not. Any release other than 6.1 counts as
// 6.12.
linuxdrm::KernelRelease BootedRelease() {
    utsname u{};
    uname(&u);
    return std::string(u.release).starts_with("6.1.") ? linuxdrm::KernelRelease::V6_1
                                                      : linuxdrm::KernelRelease::V6_12;
}

bool Modprobe(const char* args) {
    const std::string command = std::string("modprobe ") + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Tries for about five seconds, 100 times 50 ms. O_NONBLOCK makes the call fail at once while the
// module is in use, and ENOENT counts as success because the module is already gone.
bool Unload() {
    // An AUX node a finished run held may take a moment to be let go.
    for (int i = 0; i < 100; ++i) {
        if (syscall(SYS_delete_module, kModuleName, O_NONBLOCK) == 0 || errno == ENOENT)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

std::string GuestModule() {
    const char* module = std::getenv("SORV_GUEST_MODULE");
    return module != nullptr ? module : "";
}

GuestKernel::~GuestKernel() {
    Leave();
}

bool GuestKernel::Bring(const std::string& knobs, std::string& error, bool quickChip) {
    Leave();
    setup_ = simknobs::SimSetup();
    if (!simknobs::ParseSimKnobs((quickChip ? std::string(kQuickChip) + "," : "") + knobs, setup_,
                                 error))
        return false;
    connectors_ = setup_.linuxConnectors.empty() ? linuxdrm::EmulatedKernel::OneChip()
                                                 : setup_.linuxConnectors;
    // The driver is played as the booted kernel has it, and a row that
    // names the other kernel's runs in that kernel's guest: the tool reads
    // the running kernel's release.
    const linuxdrm::KernelRelease booted = BootedRelease();
    // The word boundary makes "-6.12" match as 6.12 and not as 6.1. A driver named without a
    // release leaves the match empty and runs on either kernel.
    const std::smatch named = [&] {
        std::smatch m;
        std::regex_search(knobs, m, std::regex(R"(linux_driver=[a-z0-9]+-(6\.1|6\.12)\b)"));
        return m;
    }();
    if (!named.empty() && (named[1] == "6.12") != (booted == linuxdrm::KernelRelease::V6_12)) {
        // The kernel guest test takes a reason that starts with these words as a row the guest
        // cannot play and goes on; any other reason fails that test.
        error = "the test driver has no such kernel: the other kernel's driver: " + knobs;
        return false;
    }
    setup_.linuxFaults.release = booted;
    const linuxdrm::KernelFaults& faults = setup_.linuxFaults;
    if (connectors_.size() > 4 || faults.noDrm || faults.noAuxDevices || faults.openError != 0 ||
        !faults.transfers.empty() || faults.shortTransfers != 0 || faults.powerWriteError != 0) {
        error = "the test driver has no such kernel: " + knobs;
        return false;
    }
    std::string status;
    for (size_t k = 0; k < connectors_.size(); ++k) {
        const linuxdrm::ConnectorSpec& c = connectors_[k];
        // DRM names the connectors in the order they are made.
        if (c.name != "card0-DP-" + std::to_string(k + 1) || c.ddcLink || c.i2c < 0) {
            error = "the test driver cannot make connector " + c.name + " as asked";
            return false;
        }
        status += (k > 0 ? "," : "") + c.status;
    }
    if (faults.noI2cDev) {
        if (!Modprobe("-r i2c-dev")) {
            error = "i2c-dev could not be unloaded";
            return false;
        }
        // Set only once the unload worked, so Leave loads i2c-dev again just when it was taken
        // away here.
        i2cDevRemoved_ = true;
    } else if (!Modprobe("i2c-dev")) {
        error = "i2c-dev could not be loaded";
        return false;
    }
    // Unlike modprobe, finit_module below does not load what a module depends on, so the helpers
    // have to be in place first.
    if (!Modprobe("drm_display_helper") || !Modprobe("drm_kms_helper")) {
        error = "the DRM helpers could not be loaded";
        return false;
    }
    const linuxdrm::KernelFaults::RuntimePm& pm = faults.runtimePm;
    const std::string params =
        fmt::format("ports={} status={} driver={} detect={} oui={} runpm_ms={} runpm_control={}",
                    connectors_.size(), status, faults.Personality().name, faults.detect ? 1 : 0,
                    faults.driverOui ? 1 : 0, pm.enabled ? pm.autosuspendMs : -1, pm.control);
    const int fd = open(GuestModule().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || syscall(SYS_finit_module, fd, params.c_str(), 0) != 0) {
        error = "loading " + GuestModule() + " (" + params + ") failed: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    // Set before the server starts, so that after a failed start Leave still unloads the module.
    loaded_ = true;
    wire_ = std::make_unique<linuxdrm::ChipWire>(RealClock(), connectors_, setup_.linuxFaults,
                                                 setup_.config, setup_.faults);
    server_ = std::make_unique<ChipServer>(*wire_);
    return server_->Start(kServerDevice, error);
}

// The server goes first: its thread answers through wire_, and it holds the module's device open.
void GuestKernel::Leave() {
    server_.reset();
    if (loaded_ && !Unload()) std::fprintf(stderr, "guest: %s stays loaded\n", kModuleName);
    loaded_ = false;
    wire_.reset();
    if (i2cDevRemoved_) Modprobe("i2c-dev");
    i2cDevRemoved_ = false;
}

// Six checks in a row, 50 ms apart, must find no new message, so the wire has been quiet for about
// 300 ms; a single message starts the count again. Without a server it returns at once.
void GuestKernel::Settle() {
    uint64_t served = server_ ? server_->Served() : 0;
    for (int quiet = 0; server_ && quiet < 6;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t now = server_->Served();
        quiet = now == served ? quiet + 1 : 0;
        served = now;
    }
}

// The adapter carries the AUX channel's name, whoever its parent is.
int GuestKernel::I2cAdapterOf(size_t k) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string aux;
    {
        std::ifstream in(fs::path("/sys/class/drm_dp_aux_dev") /
                         ("drm_dp_aux" + std::to_string(k)) / "name");
        std::getline(in, aux);
    }
    for (const auto& entry : fs::directory_iterator("/sys/bus/i2c/devices", ec)) {
        std::ifstream in(entry.path() / "name");
        std::string name;
        std::getline(in, name);
        // The directory can list I2C clients beside the adapters. The prefix keeps the adapters,
        // and skipping its four characters reads "i2c-7" as 7.
        const std::string leaf = entry.path().filename().string();
        if (name == aux && leaf.starts_with("i2c-")) return std::atoi(leaf.c_str() + 4);
    }
    return -1;
}

}  // namespace sorv::test
