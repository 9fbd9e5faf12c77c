#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/amd/adl.h"
#include "gfx/emulated/emulated_driver.h"
#include "gfx/emulated/emulated_exports.h"
#include "gfx/emulated/fault_series.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"
#include "sim/ddc_reply_stream.h"

namespace sorv::adl {

// One adapter of the emulated library.
struct AdapterSpec {
    int32_t index = -1;  // ADL's adapter index; -1: its position in the list
    std::string name = "Emulated AMD Radeon";
    bool active = true;
    bool displaysReadable = true;
};

// One display of an adapter.
struct DisplaySpec {
    uint32_t adapter = 0;       // position in the adapter list
    int32_t logicalIndex = -2;  // -2: the display's position on its adapter
    int32_t connector = kConnectorDp;
    bool connected = true;
    bool mapped = true;
    bool chip = false;  // the Sorv chip sits behind this display
    // What another device answers to a DDC read; empty: a message without
    // data.
    std::vector<uint8_t> ddcReply{};
    // This chip's own knobs; unset: the emulation's shared ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

// The adapters and displays the emulated library reports.
struct Topology {
    // Displays without adapters: one active adapter holds them.
    std::vector<AdapterSpec> adapters{};
    std::vector<DisplaySpec> displays{};

    // One active adapter with one DP display and the chip behind it.
    static Topology OneChip() { return {{}, {{.chip = true}}}; }
};

// How the emulated library misbehaves.
struct DriverFaults {
    using Call = CallFault<Result>;
    // A packet status, or DDC block result, counted in packets or blocks.
    using Series = FaultSeries;
    std::vector<Call> calls{};
    std::vector<std::string> missing{};  // functions the library lacks
    std::vector<Series> packets{};       // native AUX packet statuses
    std::vector<Series> ddcBlocks{};     // DDC block access results
};

// The exported name of a function by its short name ("create",
// "native_aux", ...) or by itself; empty when unknown.
std::string FunctionByName(const std::string& name);
std::string FunctionNames();

// One display as the emulated library holds it.
struct EmulatedDisplay {
    DisplaySpec spec;
    int32_t adapterIndex;
    std::unique_ptr<sim::ChipModel> chip;
    sim::DdcReplyStream ddcReply;  // a DDC reply being read
};

// An ADL that answers as the driver would, with a chip model behind each
// display marked as having the chip. It checks what the driver checks:
// start-up, packet size, data size, DDC option and lengths, adapter and
// display indices. One emulation is active at a time: the last one loaded.
class EmulatedLibrary final : public Library, public emulated::Displays<EmulatedDisplay> {
  public:
    EmulatedLibrary(Clock& clock, Topology topology, DriverFaults faults,
                    const sim::ChipConfig& chip = {}, const sim::Faults& chipFaults = {});
    ~EmulatedLibrary() override;

    bool Load() override;
    void* Resolve(const char* name) override;
    void Unload() override;

    // RecordRequests keeps both the packets and the DDC calls.
    // Every packet as the library received it, with the status given.
    std::vector<NativeAuxPacket> Packets() const;
    // Every DDC block access: adapter, display, option, what was sent.
    struct DdcCall {
        int32_t adapter;
        int32_t display;
        int32_t option;
        std::vector<uint8_t> sent;
        int32_t receiveLength;
    };
    std::vector<DdcCall> DdcCalls() const;
    int Loads() const { return loads_; }
    int Destroys() const { return destroys_; }

    // The library's side of each function.
    Result Fault(const char* function);
    Result Create(AllocFn alloc);
    Result Destroy();
    Result NumberOfAdapters(int32_t* count);
    Result AdapterInfos(AdapterInfo* info, int32_t size);
    Result Active(int32_t adapter, int32_t* status);
    Result Displays(int32_t adapter, int32_t* count, DisplayInfo** info);
    Result NativeAux(int32_t adapter, int32_t display, NativeAuxPacket* packet);
    Result DdcBlock(int32_t adapter, int32_t display, int32_t option, int32_t sendSize,
                    const char* send, int32_t* receiveSize, char* receive);

  private:
    using Display = EmulatedDisplay;
    Display* Find(int32_t adapterIndex, int32_t logicalIndex);
    static uint32_t SeriesValue(const std::vector<DriverFaults::Series>& series, uint32_t number,
                                uint32_t otherwise);

    Topology topology_;
    DriverFaults faults_;
    AllocFn alloc_ = nullptr;
    int loads_ = 0;
    int destroys_ = 0;
    ExportTable exports_;
    std::vector<NativeAuxPacket> packets_;
    std::vector<DdcCall> ddcCalls_;
    uint32_t packetCount_ = 0;
    uint32_t ddcCallCount_ = 0;
};

}  // namespace sorv::adl
