#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/emulated/emulated_driver.h"
#include "gfx/emulated/fault_series.h"
#include "gfx/nvidia/nvapi.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv::nvapi {

// One connected (or listed) display of the emulated driver.
struct DisplaySpec {
    uint32_t gpu = 0;
    bool connected = true;
    bool displayPort = true;
    bool mstRoot = false;
    std::vector<uint32_t> connectors{70};  // type codes, DP_External by default
    uint32_t nodes = 1;                    // topology nodes of an MST root
    int32_t nodeType = 0;
    bool chip = false;  // the Sorv chip sits behind this display
    // What another device answers to an I2C read; empty: a message without
    // data.
    std::vector<uint8_t> ddcReply{};
    // This chip's own knobs; unset: the emulation's shared ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

// The GPUs and displays the emulated driver reports.
struct Topology {
    uint32_t gpus = 1;
    std::string gpuName = "Emulated NVIDIA GPU";
    uint32_t driverVersion = 53741;
    // Empty: one DisplayPort display on GPU 0 with the chip behind it.
    std::vector<DisplaySpec> displays{};
};

// How the emulated driver misbehaves.
struct DriverFaults {
    struct Entry {
        uint32_t id;    // interface ID
        Status status;  // returned instead of the answer
        uint32_t nth;   // that call only (from 1), or every call with 0
    };
    // An AUX reply status given instead of the chip's, counted in AUX
    // requests.
    using Reply = FaultSeries;
    std::vector<Entry> entries{};
    std::vector<uint32_t> missing{};  // interface IDs the library does not have
    std::vector<Reply> replies{};
};

// The entry points by the short names the emulation's settings use
// ("initialize", "enum_gpus", ...); 0 for an unknown name.
uint32_t EntryByName(const std::string& name);
std::string EntryNames();

// One display as the emulated driver holds it.
struct EmulatedDisplay {
    DisplaySpec spec;
    uint32_t id;
    Handle handle;
    uint32_t outputId;
    uint8_t nodeAddress[64];
    std::unique_ptr<sim::ChipModel> chip;
    sim::DdcReplyStream ddcReply;  // an I2C read in progress
};

// An NVAPI that answers as a driver would, with a chip model behind each
// display marked as having the chip. It checks what a driver checks: version
// words, block sizes, handles, display IDs, node addresses, length fields.
// One emulation is active at a time: the last one loaded.
class EmulatedLibrary final : public Library, public emulated::Displays<EmulatedDisplay> {
  public:
    EmulatedLibrary(Clock& clock, Topology topology, DriverFaults faults,
                    const sim::ChipConfig& chip = {}, const sim::Faults& chipFaults = {});
    ~EmulatedLibrary() override;

    Status Load() override;
    QueryInterfaceFn Query() override;

    size_t DisplayCount() const { return displays_.size(); }
    uint32_t DisplayIdOf(size_t display) const;
    // Every AUX request as the driver received it, with the reply given.
    std::vector<AuxRequest> Requests() const;

    // The driver's side of each entry point. Fault counts the call and
    // gives the status a fault sets for it, else 0.
    bool Has(uint32_t id) const;
    Status Fault(uint32_t id);
    Status EnumGpus(Handle* gpus, uint32_t* count);
    Status DisplayIds(Handle gpu, DisplayIdEntry* entries, uint32_t* count);
    Status FullName(Handle gpu, char* name);
    Status DriverVersion(uint32_t* version, char* branch);
    Status DisplayHandle(uint32_t displayId, Handle* display);
    Status OutputId(Handle display, uint32_t* outputId);
    Status Connectors(Handle gpu, uint32_t outputId, ConnectorInfo* info);
    Status DpInfo(Handle display, uint32_t outputId, DisplayPortInfo* info);
    Status DpTopology(uint32_t displayId, TopologyNode* nodes, uint32_t* count);
    Status AuxChannel(Handle display, AuxRequest* request, uint32_t size);

  private:
    using Display = EmulatedDisplay;
    Display* ByHandle(Handle display);
    Display* ById(uint32_t displayId);
    uint32_t ChipReply(Display& d, AuxRequest& r);

    Topology topology_;
    DriverFaults faults_;
    std::vector<uint32_t> callCounts_;  // per entry point, as kEntries orders them
    std::vector<AuxRequest> requests_;
    uint32_t requestCount_ = 0;
};

}  // namespace sorv::nvapi
