#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/emulated/emulated_driver.h"
#include "gfx/emulated/emulated_exports.h"
#include "gfx/emulated/fault_series.h"
#include "gfx/intel_igcl/igcl.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv::igcl {

struct AdapterSpec {
    std::string name = "Emulated Intel Arc Graphics";
    uint32_t vendorId = kIntelVendorId;
    uint32_t deviceType = kDeviceTypeGraphics;
    uint8_t propertiesVersion = 2;  // the newest adapter properties it fills
};

// One display output (encoder) of an adapter.
struct OutputSpec {
    uint32_t adapter = 0;    // position in the adapter list
    uint32_t encoderId = 0;  // 0: 0x100 + its position among all outputs
    uint32_t type = kOutputDisplayPort;
    uint32_t mux = kMuxNative;
    bool attached = true;
    bool active = true;
    bool psr = false;  // panel self refresh on: the library refuses AUX
    // An MST branch sits on the encoder: AUX reaches the branch, never the
    // chip behind it (the library has no route field yet).
    bool mst = false;
    bool chip = false;
    std::vector<uint8_t> ddcReply{};  // what another device answers to a DDC read
    // This chip's own knobs; unset: the emulation's shared ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

struct Topology {
    std::vector<AdapterSpec> adapters{};  // outputs without adapters: one holds them
    std::vector<OutputSpec> outputs{};

    // One adapter with one attached DP output and the chip behind it.
    static Topology OneChip() { return {{}, {{.chip = true}}}; }
};

// How the emulated library misbehaves.
struct DriverFaults {
    using Call = CallFault<Result>;
    // A result given instead of the transfer's own, counted in AUX calls.
    using Series = FaultSeries;
    std::vector<Call> calls{};
    std::vector<std::string> missing{};  // exports the library lacks
    std::vector<Series> aux{};           // AUX call results
    bool administrator = true;           // false: writes refused
    bool installed = true;               // false: no ControlLib.dll
};

// The exported name of a function by its short name ("init", "aux", ...) or
// by itself; empty when unknown.
std::string FunctionByName(const std::string& name);
std::string FunctionNames();

// One adapter and one output as the emulated library holds them.
struct EmulatedAdapter {
    AdapterSpec spec;
};
struct EmulatedOutput {
    OutputSpec spec;
    EmulatedAdapter* adapter;
    std::unique_ptr<sim::ChipModel> chip;
    sim::DdcReplyStream ddcReply;
};

// An IGCL that answers as the library would, with a chip model behind each
// output marked as having the chip. It checks what the library checks:
// structure sizes, versions, handles, operation, flags, data size and the
// reserved route fields. One emulation is active at a time: the last loaded.
class EmulatedLibrary final : public Library, public emulated::Displays<EmulatedOutput> {
  public:
    EmulatedLibrary(Clock& clock, Topology topology, DriverFaults faults,
                    const sim::ChipConfig& chip = {}, const sim::Faults& chipFaults = {});
    ~EmulatedLibrary() override;

    bool Load() override;
    void* Resolve(const char* name) override;
    void Unload() override;

    bool Installed() const { return faults_.installed; }

    struct Sent {
        uint32_t encoderId;
        uint32_t opType;
        uint32_t flags;
        uint32_t address;
        uint32_t dataSize;
        Result result;
    };
    // AUX calls, kept from RecordRequests on.
    std::vector<Sent> Requests() const;
    int OpenHandles() const;

    // The library's side of each export.
    Result Init(InitArgs* args, ApiHandle* api);
    Result Close(ApiHandle api);
    Result EnumerateDevices(ApiHandle api, uint32_t* count, AdapterHandle* adapters);
    Result DeviceProperties(AdapterHandle adapter, AdapterProperties* properties);
    Result EnumerateOutputs(AdapterHandle adapter, uint32_t* count, OutputHandle* outputs);
    Result GetDisplayProperties(OutputHandle output, DisplayProperties* properties);
    Result AuxAccess(OutputHandle output, AuxAccessArgs* args);

  private:
    using Adapter = EmulatedAdapter;
    using Output = EmulatedOutput;
    Result Fault(const char* function);
    Adapter* FindAdapter(AdapterHandle handle);
    Output* FindOutput(OutputHandle handle);
    Result Transfer(Output& o, AuxAccessArgs& args);

    Topology topology_;
    DriverFaults faults_;
    std::vector<std::unique_ptr<Adapter>> adapters_;
    ExportTable exports_;
    int openHandles_ = 0;
    uint32_t auxCount_ = 0;
    std::vector<Sent> sent_;
};

}  // namespace sorv::igcl
