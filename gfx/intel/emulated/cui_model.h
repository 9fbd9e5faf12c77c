#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/emulated/emulated_driver.h"
#include "gfx/emulated/fault_series.h"
#include "gfx/intel/cui.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv::cui {

// One device the driver reports on an adapter.
struct DeviceSpec {
    uint32_t adapter = 0;  // position in the adapter list
    uint32_t uid = 0;      // 0: 0x1000 + its position among all devices
    uint32_t type = 7;     // DP
    bool attached = true;
    bool chip = false;
    std::vector<uint8_t> ddcReply{};  // what another device answers to a DDC read
    // This chip's own knobs; unset: the emulation's shared ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

struct AdapterSpec {
    std::wstring deviceName;  // empty: \\.\DISPLAY<position + 1>
    std::wstring description = L"Emulated Intel Graphics";
};

// The adapters, devices and LS-PCON ports the emulated driver knows.
struct Topology {
    std::vector<AdapterSpec> adapters{};  // devices without adapters: one holds them
    std::vector<DeviceSpec> devices{};
    uint32_t lsPconChip = 0;  // 12..15: the chip behind that LS-PCON port
    bool lsPconSupported = true;

    // One adapter with one attached DP device and the chip behind it.
    static Topology OneChip() { return {{}, {{.chip = true}}}; }
};

// How the emulated driver misbehaves.
struct DriverFaults {
    // A status word given instead of the transfer's, counted in requests.
    using Series = FaultSeries;
    struct CallFailure {
        int slot;         // 12, 43 or 44
        HResult result;   // the COM result returned
        bool statusZero;  // the status word set to 0 all the same
        uint32_t nth;     // that call only (from 1), or every call with 0
    };
    std::vector<Series> statuses{};
    std::vector<CallFailure> calls{};
    bool unregistered = false;  // the COM server is not registered
};

// One device as the emulated driver holds it.
struct EmulatedDevice {
    DeviceSpec spec;
    std::unique_ptr<sim::ChipModel> chip;
    sim::DdcReplyStream ddcReply;
};

// Windows' display adapters and Intel's COM server, emulated, with a chip
// model behind each device (or the LS-PCON port) marked as having the chip.
// It checks what the driver checks: block GUID and size, port, command,
// length.
class EmulatedPlatform final : public Platform, public emulated::Displays<EmulatedDevice> {
  public:
    EmulatedPlatform(Clock& clock, Topology topology, DriverFaults faults,
                     const sim::ChipConfig& chip = {}, const sim::Faults& chipFaults = {});
    ~EmulatedPlatform() override;

    void Initialize() override;
    void Uninitialize() override;
    Driver* CreateDriver() override;
    bool DisplayAdapterAt(uint32_t index, DisplayAdapter& adapter) override;

    // ChipOn: the chip behind a device by position; the LS-PCON port's:
    sim::ChipModel* LsPconChip() const { return lsPconChip_.get(); }

    struct Sent {
        bool lsPcon;
        uint32_t port;
        uint32_t command;
        uint32_t length;
        uint32_t address;
        uint32_t status;
    };
    // Every request the driver received, with the status it gave.
    std::vector<Sent> Requests() const;
    int Initialized() const { return initialized_; }
    int LiveDrivers() const { return liveDrivers_; }

  private:
    class EmulatedDriver;
    using Device = EmulatedDevice;
    HResult Transfer(bool write, const Guid& block, uint32_t size, void* request, uint32_t* status);
    uint32_t Answer(Device& d, sim::ChipModel* chip, uint32_t command, uint32_t length,
                    uint32_t address, uint8_t* data);
    const DriverFaults::CallFailure* CallFault(int slot);

    Topology topology_;
    DriverFaults faults_;
    std::unique_ptr<sim::ChipModel> lsPconChip_;
    Device lsPconPort_;
    std::vector<Sent> sent_;
    uint32_t sentCount_ = 0;
    int callCounts_[64] = {};
    int initialized_ = 0;
    int liveDrivers_ = 0;
};

}  // namespace sorv::cui
