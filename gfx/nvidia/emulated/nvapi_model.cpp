#include "gfx/nvidia/emulated/nvapi_model.h"

#include <algorithm>
#include <cstring>

namespace sorv::nvapi {
namespace {

// The emulation the entry points answer for.
emulated::ActiveEmulation<EmulatedLibrary> gActive;

// The bases themselves are never handed out: the first GPU is 0x6001, the first display 0xD001.
// The ranges lie apart, so with one GPU a display handle passed as a GPU handle fails the range
// check in DisplayIds.
constexpr Handle kGpuHandleBase = 0x6000;
constexpr Handle kDisplayHandleBase = 0xD000;
constexpr uint32_t kDisplayIdBase = 0x80061000;

// Hands the call to the active emulation, as the driver's own state would.
template <class F>
Status OnActive(F call) {
    // kError is handed over as the fallback status for a call made while no emulation is active.
    return gActive.OnActive(kError, call);
}

// Changes no state beyond the call count, and the other entry points do not check that it ran.
Status Initialize() {
    return OnActive([](EmulatedLibrary& e) { return e.Fault(kInitialize); });
}
Status EnumPhysicalGpus(Handle gpus[kMaxPhysicalGpus], uint32_t* count) {
    return OnActive([&](EmulatedLibrary& e) { return e.EnumGpus(gpus, count); });
}
// The unnamed last parameter keeps the call's signature; its value is ignored.
Status GetConnectedDisplayIds(Handle gpu, DisplayIdEntry* entries, uint32_t* count, uint32_t) {
    return OnActive([&](EmulatedLibrary& e) { return e.DisplayIds(gpu, entries, count); });
}
Status GetFullName(Handle gpu, char name[64]) {
    return OnActive([&](EmulatedLibrary& e) { return e.FullName(gpu, name); });
}
Status GetDriverAndBranchVersion(uint32_t* version, char branch[64]) {
    return OnActive([&](EmulatedLibrary& e) { return e.DriverVersion(version, branch); });
}
Status GetDisplayHandle(uint32_t displayId, Handle* display) {
    return OnActive([&](EmulatedLibrary& e) { return e.DisplayHandle(displayId, display); });
}
Status GetOutputId(Handle display, uint32_t* outputId) {
    return OnActive([&](EmulatedLibrary& e) { return e.OutputId(display, outputId); });
}
Status GetConnectorInfo(Handle gpu, uint32_t outputId, ConnectorInfo* info) {
    return OnActive([&](EmulatedLibrary& e) { return e.Connectors(gpu, outputId, info); });
}
Status GetDisplayPortInfo(Handle display, uint32_t outputId, DisplayPortInfo* info) {
    return OnActive([&](EmulatedLibrary& e) { return e.DpInfo(display, outputId, info); });
}
Status QueryDpTopology(uint32_t displayId, TopologyNode* nodes, uint32_t* count) {
    return OnActive([&](EmulatedLibrary& e) { return e.DpTopology(displayId, nodes, count); });
}
Status DpAuxChannel(Handle display, AuxRequest* request, uint32_t size) {
    return OnActive([&](EmulatedLibrary& e) { return e.AuxChannel(display, request, size); });
}

// The function is kept as void* because the signatures differ; a caller must cast it back to the
// exact type before calling.
struct EntryPoint {
    uint32_t id;
    const char* name;
    void* function;
};
// One row per entry point. The row's position is also its index in callCounts_, which the
// constructor sizes from this table, so a new row gets its counter without further changes.
const EntryPoint kEntries[] = {
    {kInitialize, "initialize", reinterpret_cast<void*>(&Initialize)},
    {kEnumPhysicalGpus, "enum_gpus", reinterpret_cast<void*>(&EnumPhysicalGpus)},
    {kGetConnectedDisplayIds, "display_ids", reinterpret_cast<void*>(&GetConnectedDisplayIds)},
    {kGetFullName, "full_name", reinterpret_cast<void*>(&GetFullName)},
    {kGetDriverAndBranchVersion, "driver_version",
     reinterpret_cast<void*>(&GetDriverAndBranchVersion)},
    {kGetDisplayHandleFromDisplayId, "display_handle", reinterpret_cast<void*>(&GetDisplayHandle)},
    {kGetAssociatedDisplayOutputId, "output_id", reinterpret_cast<void*>(&GetOutputId)},
    {kGetConnectorInfo, "connector_info", reinterpret_cast<void*>(&GetConnectorInfo)},
    {kGetDisplayPortInfo, "dp_info", reinterpret_cast<void*>(&GetDisplayPortInfo)},
    {kQueryDpTopology, "topology", reinterpret_cast<void*>(&QueryDpTopology)},
    {kDpAuxChannel, "aux", reinterpret_cast<void*>(&DpAuxChannel)},
};

size_t EntryIndex(uint32_t id) {
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        if (kEntries[i].id == id) return i;
    }
    // One past the last index means "not found"; callers compare with the table's size before they
    // index.
    return std::size(kEntries);
}

void* QueryInterface(uint32_t id) {
    EmulatedLibrary* active = gActive.Get();
    const size_t i = EntryIndex(id);
    // Null for three reasons: no emulation is active, the ID has no row, or the faults list it as
    // missing. Has alone is not enough, as it knows only the missing list and says true for an ID
    // without a row.
    if (active == nullptr || i == std::size(kEntries) || !active->Has(id)) return nullptr;
    return kEntries[i].function;
}

// A NACK and no answer at all both become kReplyFailed, so the caller cannot tell a refusal from
// silence.
uint32_t ReplyOf(sim::AuxReply reply) {
    return emulated::CodeOf(reply, emulated::ReplyCodes<uint32_t>{.ack = kReplyDone,
                                                                  .defer = kReplyDeferred,
                                                                  .nack = kReplyFailed,
                                                                  .none = kReplyFailed});
}

}  // namespace

uint32_t EntryByName(const std::string& name) {
    for (const EntryPoint& e : kEntries) {
        if (name == e.name) return e.id;
    }
    return 0;
}

// Table order, separated by single spaces: "initialize enum_gpus display_ids ...".
std::string EntryNames() {
    std::string names;
    for (const EntryPoint& e : kEntries) {
        if (!names.empty()) names += ' ';
        names += e.name;
    }
    return names;
}

EmulatedLibrary::EmulatedLibrary(Clock& clock, Topology topology, DriverFaults faults,
                                 const sim::ChipConfig& chip, const sim::Faults& chipFaults)
    : topology_(std::move(topology)),
      faults_(std::move(faults)),
      callCounts_(std::size(kEntries), 0) {
    if (topology_.displays.empty()) topology_.displays.emplace_back().chip = true;
    // One display counter per GPU, and at least one, so the default display on GPU 0 has a counter
    // even when the topology reports no GPUs.
    std::vector<uint32_t> perGpu(std::max<uint32_t>(topology_.gpus, 1), 0);
    for (const DisplaySpec& spec : topology_.displays) {
        auto d = std::make_unique<Display>();
        d->spec = spec;
        // The display's position among those of its own GPU; a display naming a GPU outside the
        // topology gets 0.
        const uint32_t index = spec.gpu < perGpu.size() ? perGpu[spec.gpu]++ : 0;
        // The GPU sits in bits 8 and up, the index below: GPU 1, index 2 gives 0x80061102.
        d->id = kDisplayIdBase | spec.gpu << 8 | index;
        d->handle = kDisplayHandleBase + displays_.size() + 1;
        // One bit per display, counted within its GPU: index 2 gives 4. Two GPUs both have an
        // output 1, so a lookup by output needs the GPU as well.
        d->outputId = 1u << (index % 32);
        // Byte 0 is 1, the rest repeats the ID's bytes from the lowest up. For 0x80061000 the
        // address starts 01 10 06 80 00 10, so displays with different IDs get different
        // addresses.
        for (size_t b = 0; b < sizeof d->nodeAddress; ++b)
            d->nodeAddress[b] = static_cast<uint8_t>(b == 0 ? 1 : d->id >> (8 * (b % 4)));
        d->chip = ChipFor(clock, spec, chip, chipFaults);
        displays_.push_back(std::move(d));
    }
}

EmulatedLibrary::~EmulatedLibrary() {
    // The entry points reach the emulation only through gActive, so it must not keep pointing here
    // once this object is gone.
    gActive.Deactivate(this);
}

// Always succeeds; failures are set per entry point and show up in the calls themselves.
Status EmulatedLibrary::Load() {
    gActive.Activate(this);
    return kOk;
}

QueryInterfaceFn EmulatedLibrary::Query() {
    // Null before Load, and again once another emulation has been loaded over this one.
    return gActive.Is(this) ? &QueryInterface : nullptr;
}

uint32_t EmulatedLibrary::DisplayIdOf(size_t display) const {
    // An index past the last display throws std::out_of_range.
    return displays_.at(display)->id;
}

std::vector<AuxRequest> EmulatedLibrary::Requests() const {
    return Recorded(requests_);
}

bool EmulatedLibrary::Has(uint32_t id) const {
    return std::find(faults_.missing.begin(), faults_.missing.end(), id) == faults_.missing.end();
}

// Counts the call and gives the status a fault sets for it, if any.
Status EmulatedLibrary::Fault(uint32_t id) {
    const size_t i = EntryIndex(id);
    uint32_t nth = 0;
    {
        std::lock_guard lock(mutex_);
        // An ID without a row is not counted and keeps nth at 0, so only a fault for every call
        // can match it.
        if (i < callCounts_.size()) nth = ++callCounts_[i];
    }
    for (const DriverFaults::Entry& f : faults_.entries) {
        // The first match wins: an entry with nth 0 hides any later entry for the same ID.
        if (f.id == id && (f.nth == 0 || f.nth == nth)) return f.status;
    }
    return kOk;
}

EmulatedLibrary::Display* EmulatedLibrary::ByHandle(Handle display) {
    for (auto& d : displays_) {
        if (d->handle == display) return d.get();
    }
    return nullptr;
}

EmulatedLibrary::Display* EmulatedLibrary::ById(uint32_t displayId) {
    for (auto& d : displays_) {
        if (d->id == displayId) return d.get();
    }
    return nullptr;
}

Status EmulatedLibrary::EnumGpus(Handle* gpus, uint32_t* count) {
    if (const Status s = Fault(kEnumPhysicalGpus)) return s;
    if (gpus == nullptr || count == nullptr) return kInvalidArgument;
    const uint32_t n = std::min<uint32_t>(topology_.gpus, kMaxPhysicalGpus);
    // The count is left untouched here; it is written only on success.
    if (n == 0) return kNvidiaDeviceNotFound;
    for (uint32_t g = 0; g < n; ++g)
        gpus[g] = kGpuHandleBase + g + 1;
    *count = n;
    return kOk;
}

Status EmulatedLibrary::DisplayIds(Handle gpu, DisplayIdEntry* entries, uint32_t* count) {
    if (const Status s = Fault(kGetConnectedDisplayIds)) return s;
    if (count == nullptr) return kInvalidArgument;
    // With one GPU only 0x6001 passes. The check must come before the subtraction below, which
    // relies on the handle being above the base.
    if (gpu <= kGpuHandleBase || gpu > kGpuHandleBase + topology_.gpus) return kBadHandle;
    const auto g = static_cast<uint32_t>(gpu - kGpuHandleBase - 1);
    std::vector<const Display*> listed;
    for (const auto& d : displays_) {
        // Displays that are not connected are listed too; only their flags differ.
        if (d->spec.gpu == g) listed.push_back(d.get());
    }
    // Without a buffer the call just reports how many entries there are, so a caller can ask first
    // and allocate after.
    if (entries == nullptr) {
        *count = static_cast<uint32_t>(listed.size());
        return kOk;
    }
    if (entries[0].version != kDisplayIdVersion) return kIncompatibleStructVersion;
    // A buffer too small is no error: room for 1 of 3 displays gives 1 entry and kOk.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(listed.size()));
    for (uint32_t k = 0; k < n; ++k) {
        const DisplaySpec& spec = listed[k]->spec;
        entries[k].connectorKind = spec.displayPort ? 7 : 2;
        entries[k].displayId = listed[k]->id;
        entries[k].flags =
            (spec.connected ? kDisplayConnected : 0) | (spec.mstRoot ? kDisplayMstRoot : 0);
    }
    *count = n;
    return kOk;
}

Status EmulatedLibrary::FullName(Handle gpu, char* name) {
    if (const Status s = Fault(kGetFullName)) return s;
    if (name == nullptr || gpu <= kGpuHandleBase || gpu > kGpuHandleBase + topology_.gpus)
        return kInvalidArgument;
    // 63 characters and the terminator fill the caller's 64 bytes exactly; a longer name is cut.
    const std::string text = topology_.gpuName.substr(0, 63);
    std::memcpy(name, text.c_str(), text.size() + 1);
    return kOk;
}

Status EmulatedLibrary::DriverVersion(uint32_t* version, char* branch) {
    if (const Status s = Fault(kGetDriverAndBranchVersion)) return s;
    if (version == nullptr || branch == nullptr) return kInvalidArgument;
    *version = topology_.driverVersion;
    std::strcpy(branch, "r537_00");
    return kOk;
}

Status EmulatedLibrary::DisplayHandle(uint32_t displayId, Handle* display) {
    if (const Status s = Fault(kGetDisplayHandleFromDisplayId)) return s;
    const Display* d = ById(displayId);
    if (display == nullptr) return kInvalidArgument;
    // A display that is listed but not connected has an ID yet yields no handle.
    if (d == nullptr || !d->spec.connected) return kNvidiaDeviceNotFound;
    *display = d->handle;
    return kOk;
}

Status EmulatedLibrary::OutputId(Handle display, uint32_t* outputId) {
    if (const Status s = Fault(kGetAssociatedDisplayOutputId)) return s;
    const Display* d = ByHandle(display);
    if (d == nullptr) return kBadHandle;
    if (outputId == nullptr) return kInvalidArgument;
    *outputId = d->outputId;
    return kOk;
}

Status EmulatedLibrary::Connectors(Handle gpu, uint32_t outputId, ConnectorInfo* info) {
    if (const Status s = Fault(kGetConnectorInfo)) return s;
    if (info == nullptr) return kInvalidArgument;
    if (info->version != kConnectorInfoVersion) return kIncompatibleStructVersion;
    const auto g = static_cast<uint32_t>(gpu - kGpuHandleBase - 1);
    for (const auto& d : displays_) {
        if (d->spec.gpu != g || d->outputId != outputId) continue;
        info->count = static_cast<uint32_t>(d->spec.connectors.size());
        for (size_t k = 0; k < std::min<size_t>(4, d->spec.connectors.size()); ++k)
            info->connectors[k].type = d->spec.connectors[k];
        return kOk;
    }
    // No kBadHandle here: a GPU and output pair that matches no display ends up as an invalid
    // argument.
    return kInvalidArgument;
}

Status EmulatedLibrary::DpInfo(Handle display, uint32_t outputId, DisplayPortInfo* info) {
    if (const Status s = Fault(kGetDisplayPortInfo)) return s;
    const Display* d = ByHandle(display);
    if (d == nullptr) return kBadHandle;
    // The output must be the display's own, as OutputId reports it.
    if (info == nullptr || d->outputId != outputId) return kInvalidArgument;
    if (info->version != kDisplayPortInfoVersion) return kIncompatibleStructVersion;
    info->flags = d->spec.displayPort ? kIsDisplayPort : 0;
    return kOk;
}

Status EmulatedLibrary::DpTopology(uint32_t displayId, TopologyNode* nodes, uint32_t* count) {
    if (const Status s = Fault(kQueryDpTopology)) return s;
    const Display* d = ById(displayId);
    if (d == nullptr || count == nullptr) return kInvalidArgument;
    // Without an MST root there are no nodes: the size query then answers 0 with kOk, while a
    // request for nodes is refused below.
    const uint32_t n = d->spec.mstRoot ? d->spec.nodes : 0;
    if (nodes == nullptr) {
        *count = n;
        return kOk;
    }
    if (nodes[0].version != kTopologyNodeVersion) return kIncompatibleStructVersion;
    if (*count < 1 || n == 0) return kInvalidArgument;
    // The address AuxChannel demands back in each request to a display behind an MST root.
    std::memcpy(nodes[0].nodeAddress, d->nodeAddress, sizeof d->nodeAddress);
    nodes[0].nodeType = d->spec.nodeType;
    *count = std::min(*count, n);
    return kOk;
}

Status EmulatedLibrary::AuxChannel(Handle display, AuxRequest* request, uint32_t size) {
    if (const Status s = Fault(kDpAuxChannel)) return s;
    if (request == nullptr || size != sizeof(AuxRequest)) return kInvalidArgument;
    if (request->version != kAuxRequestVersion) return kIncompatibleStructVersion;
    // Taken after Fault has released it, and held to the end, so that concurrent requests are
    // numbered, answered and recorded in one order.
    std::lock_guard lock(mutex_);
    Display* d = ByHandle(display);
    if (d == nullptr || !d->spec.connected || !d->spec.displayPort) return kBadHandle;
    // The length field holds the byte count less one, so 15 stands for the full 16 bytes.
    if (request->displayId != d->id || request->length > 15) return kInvalidArgument;
    // Behind an MST root, only the node's own address reaches the device.
    if (d->spec.mstRoot &&
        std::memcmp(request->nodeAddress, d->nodeAddress, sizeof d->nodeAddress) != 0)
        return kInvalidArgument;

    // Counts only requests that passed the checks above, unlike the call counter in Fault, which
    // also counts refused ones. Reply faults go by this number.
    const uint32_t number = ++requestCount_;
    request->replyStatus = kReplyDone;
    bool faulted = false;
    for (const DriverFaults::Reply& f : faults_.replies) {
        if (f.Covers(number)) {
            // No break: where several series cover the same request, the last one listed decides.
            request->replyStatus = f.value;
            faulted = true;
        }
    }
    // A faulted request never reaches the chip, so it neither writes anything nor moves an I2C
    // read forward.
    if (!faulted) request->replyStatus = ChipReply(*d, *request);
    Record(requests_, *request);
    // The call itself succeeded even if the sink refused; that outcome is in replyStatus alone.
    return kOk;
}

// The transfer as the device behind the display answers it: the chip, or
// a plain monitor that reads zeros and takes every write.
uint32_t EmulatedLibrary::ChipReply(Display& d, AuxRequest& r) {
    const uint32_t n = r.length + 1;
    // For I2C commands only the low byte of the address field counts.
    const auto ddc = static_cast<uint8_t>(r.address);
    switch (r.command) {
        case kAuxNativeWrite:
            return d.chip ? ReplyOf(d.chip->NativeWrite(r.address, r.data, n)) : kReplyDone;
        case kAuxNativeRead:
            if (!d.chip) {
                // Clears the whole buffer, not just the n bytes asked for.
                std::memset(r.data, 0, sizeof r.data);
                return kReplyDone;
            }
            return ReplyOf(d.chip->NativeRead(r.address, r.data, n));
        case kAuxI2cWriteLast:
        case kAuxI2cWriteMore:
            // A write ends any read in progress, so the next read starts a new reply.
            d.ddcReply.Reset();
            return d.chip ? ReplyOf(d.chip->DdcWrite(ddc, r.data, n, r.command == kAuxI2cWriteMore))
                          : kReplyDone;
        case kAuxI2cReadLast:
        case kAuxI2cReadMore: {
            const sim::AuxReply a =
                d.ddcReply.Read(d.chip.get(), d.spec.ddcReply, ddc, r.data, n, sizeof r.data);
            // After a "more" read the stream keeps its place, so a long reply can be fetched in
            // pieces; the last read drops it.
            if (r.command == kAuxI2cReadLast) d.ddcReply.Reset();
            return ReplyOf(a);
        }
        default:
            // An unknown command fails as an AUX reply, not as a call status.
            return kReplyFailed;
    }
}

}  // namespace sorv::nvapi
