#include "gfx/amd/emulated/adl_model.h"

#include <algorithm>
#include <cstring>

namespace sorv::adl {
namespace {

// The emulation the functions answer for.
emulated::ActiveEmulation<EmulatedLibrary> gActive;

constexpr uint32_t kMaxDdcBlock = 131;
// Packet statuses of transfers the chip did not take.
constexpr uint32_t kPacketNacked = 5;
constexpr uint32_t kPacketNoReply = 0;

template <class F>
Result OnActive(F call) {
    return gActive.OnActive(kErrNotInit, call);
}

Result MainControlCreate(AllocFn alloc, int32_t) {
    return OnActive([&](EmulatedLibrary& e) { return e.Create(alloc); });
}
Result MainControlDestroy() {
    return OnActive([](EmulatedLibrary& e) { return e.Destroy(); });
}
Result NumberOfAdaptersGet(int32_t* count) {
    return OnActive([&](EmulatedLibrary& e) { return e.NumberOfAdapters(count); });
}
Result AdapterInfoGet(AdapterInfo* info, int32_t size) {
    return OnActive([&](EmulatedLibrary& e) { return e.AdapterInfos(info, size); });
}
Result AdapterActiveGet(int32_t adapter, int32_t* status) {
    return OnActive([&](EmulatedLibrary& e) { return e.Active(adapter, status); });
}
Result DisplayInfoGet(int32_t adapter, int32_t* count, DisplayInfo** info, int32_t) {
    return OnActive([&](EmulatedLibrary& e) { return e.Displays(adapter, count, info); });
}
Result NativeAuxAccess(int32_t adapter, int32_t display, NativeAuxPacket* packet) {
    return OnActive([&](EmulatedLibrary& e) { return e.NativeAux(adapter, display, packet); });
}
Result DdcBlockAccessGet(int32_t adapter, int32_t display, int32_t option, int32_t commandIndex,
                         int32_t sendSize, char* send, int32_t* receiveSize, char* receive) {
    return OnActive([&](EmulatedLibrary& e) {
        if (commandIndex != 0) return kErrInvalidParam;
        return e.DdcBlock(adapter, display, option, sendSize, send, receiveSize, receive);
    });
}

const ExportedFunction kFunctions[] = {
    {kMainControlCreate, "create", reinterpret_cast<void*>(&MainControlCreate)},
    {kMainControlDestroy, "destroy", reinterpret_cast<void*>(&MainControlDestroy)},
    {kNumberOfAdapters, "adapters", reinterpret_cast<void*>(&NumberOfAdaptersGet)},
    {kAdapterInfo, "adapter_info", reinterpret_cast<void*>(&AdapterInfoGet)},
    {kAdapterActive, "active", reinterpret_cast<void*>(&AdapterActiveGet)},
    {kDisplayInfo, "display_info", reinterpret_cast<void*>(&DisplayInfoGet)},
    {kNativeAux, "native_aux", reinterpret_cast<void*>(&NativeAuxAccess)},
    {kDdcBlock, "ddc_block", reinterpret_cast<void*>(&DdcBlockAccessGet)},
};

uint32_t StatusOf(sim::AuxReply reply) {
    return emulated::CodeOf(reply, emulated::ReplyCodes<uint32_t>{.ack = kPacketDone,
                                                                  .defer = kPacketDeferred,
                                                                  .nack = kPacketNacked,
                                                                  .none = kPacketNoReply});
}

}  // namespace

std::string FunctionByName(const std::string& name) {
    return ExportTable(kFunctions).NameOf(name);
}

std::string FunctionNames() {
    return ExportTable(kFunctions).ShortNames();
}

EmulatedLibrary::EmulatedLibrary(Clock& clock, Topology topology, DriverFaults faults,
                                 const sim::ChipConfig& chip, const sim::Faults& chipFaults)
    : topology_(std::move(topology)), faults_(std::move(faults)), exports_(kFunctions) {
    if (topology_.adapters.empty() && !topology_.displays.empty()) topology_.adapters.push_back({});
    for (size_t a = 0; a < topology_.adapters.size(); ++a) {
        if (topology_.adapters[a].index < 0) topology_.adapters[a].index = static_cast<int32_t>(a);
    }
    std::vector<int32_t> perAdapter(topology_.adapters.size(), 0);
    for (const DisplaySpec& spec : topology_.displays) {
        auto d = std::make_unique<Display>();
        d->spec = spec;
        const size_t a = std::min<size_t>(spec.adapter, topology_.adapters.size() - 1);
        d->adapterIndex = topology_.adapters[a].index;
        const int32_t position = perAdapter[a]++;
        if (d->spec.logicalIndex == -2) d->spec.logicalIndex = position;
        d->chip = ChipFor(clock, spec, chip, chipFaults);
        displays_.push_back(std::move(d));
    }
    exports_.NameFaults(faults_.missing, faults_.calls);
}

EmulatedLibrary::~EmulatedLibrary() {
    gActive.Deactivate(this);
}

bool EmulatedLibrary::Load() {
    std::lock_guard lock(callLock_);
    gActive.Activate(this);
    ++loads_;
    return true;
}

void* EmulatedLibrary::Resolve(const char* name) {
    if (!gActive.Is(this)) return nullptr;
    return exports_.Resolve(name, faults_.missing);
}

void EmulatedLibrary::Unload() {}

std::vector<NativeAuxPacket> EmulatedLibrary::Packets() const {
    return Recorded(packets_);
}

std::vector<EmulatedLibrary::DdcCall> EmulatedLibrary::DdcCalls() const {
    return Recorded(ddcCalls_);
}

Result EmulatedLibrary::Fault(const char* function) {
    return exports_.Fault(function, faults_.calls, kOk);
}

uint32_t EmulatedLibrary::SeriesValue(const std::vector<DriverFaults::Series>& series,
                                      uint32_t number, uint32_t otherwise) {
    for (const DriverFaults::Series& s : series) {
        if (s.Covers(number)) return s.value;
    }
    return otherwise;
}

EmulatedLibrary::Display* EmulatedLibrary::Find(int32_t adapterIndex, int32_t logicalIndex) {
    for (auto& d : displays_) {
        if (d->adapterIndex == adapterIndex && d->spec.logicalIndex == logicalIndex) return d.get();
    }
    return nullptr;
}

Result EmulatedLibrary::Create(AllocFn alloc) {
    if (const Result r = Fault(kMainControlCreate)) return r;
    if (alloc == nullptr) return kErrInvalidCallback;
    alloc_ = alloc;
    return kOk;
}

Result EmulatedLibrary::Destroy() {
    ++destroys_;
    alloc_ = nullptr;
    return Fault(kMainControlDestroy);
}

Result EmulatedLibrary::NumberOfAdapters(int32_t* count) {
    if (const Result r = Fault(kNumberOfAdapters)) return r;
    if (alloc_ == nullptr) return kErrNotInit;
    if (count == nullptr) return kErrNullPointer;
    *count = static_cast<int32_t>(topology_.adapters.size());
    return kOk;
}

Result EmulatedLibrary::AdapterInfos(AdapterInfo* info, int32_t size) {
    if (const Result r = Fault(kAdapterInfo)) return r;
    const size_t n = topology_.adapters.size();
    if (info == nullptr) return kErrNullPointer;
    if (size < 0 || static_cast<size_t>(size) < n * sizeof(AdapterInfo))
        return kErrInvalidParamSize;
    for (size_t a = 0; a < n; ++a) {
        info[a].size = sizeof(AdapterInfo);
        info[a].adapterIndex = topology_.adapters[a].index;
        const std::string name = topology_.adapters[a].name.substr(0, 255);
        std::memcpy(info[a].adapterName, name.c_str(), name.size() + 1);
    }
    return kOk;
}

Result EmulatedLibrary::Active(int32_t adapter, int32_t* status) {
    if (const Result r = Fault(kAdapterActive)) return r;
    if (status == nullptr) return kErrNullPointer;
    for (const AdapterSpec& a : topology_.adapters) {
        if (a.index == adapter) {
            *status = a.active ? 1 : 0;
            return kOk;
        }
    }
    return kErrInvalidAdlIdx;
}

Result EmulatedLibrary::Displays(int32_t adapter, int32_t* count, DisplayInfo** info) {
    if (const Result r = Fault(kDisplayInfo)) return r;
    if (count == nullptr || info == nullptr) return kErrNullPointer;
    if (alloc_ == nullptr) return kErrNotInit;
    const auto spec = std::find_if(topology_.adapters.begin(), topology_.adapters.end(),
                                   [&](const AdapterSpec& a) { return a.index == adapter; });
    if (spec == topology_.adapters.end()) return kErrInvalidAdlIdx;
    if (!spec->displaysReadable) return kErr;
    std::vector<const Display*> listed;
    for (const auto& d : displays_) {
        if (d->adapterIndex == adapter) listed.push_back(d.get());
    }
    *count = static_cast<int32_t>(listed.size());
    *info = nullptr;
    if (listed.empty()) return kOk;
    auto* out = static_cast<DisplayInfo*>(
        alloc_(static_cast<int32_t>(listed.size() * sizeof(DisplayInfo))));
    if (out == nullptr) return kErr;
    std::memset(out, 0, listed.size() * sizeof(DisplayInfo));
    for (size_t k = 0; k < listed.size(); ++k) {
        const DisplaySpec& s = listed[k]->spec;
        out[k].logicalIndex = s.logicalIndex;
        out[k].connector = s.connector;
        out[k].infoValue = (s.connected ? kDisplayConnected : 0) | (s.mapped ? kDisplayMapped : 0);
    }
    *info = out;
    return kOk;
}

Result EmulatedLibrary::NativeAux(int32_t adapter, int32_t display, NativeAuxPacket* packet) {
    if (const Result r = Fault(kNativeAux)) return r;
    if (packet == nullptr) return kErrNullPointer;
    if (packet->size != sizeof(NativeAuxPacket)) return kErrInvalidParamSize;
    if (packet->dataSize < 1 || packet->dataSize > 16) return kErrInvalidParam;
    if (packet->command != kAuxRead && packet->command != kAuxWrite) return kErrInvalidParam;
    std::lock_guard lock(mutex_);
    if (alloc_ == nullptr) return kErrNotInit;
    Display* d = Find(adapter, display);
    if (d == nullptr || !d->spec.connected || !d->spec.mapped) return kErrInvalidParam;

    const uint32_t number = ++packetCount_;
    packet->status = SeriesValue(faults_.packets, number, 0);
    if (packet->status == 0) {
        if (packet->command == kAuxRead) std::memset(packet->data, 0, sizeof packet->data);
        if (!d->chip) {
            packet->status = kPacketDone;  // a plain monitor: zeros, and takes every write
        } else if (packet->command == kAuxWrite) {
            packet->status =
                StatusOf(d->chip->NativeWrite(packet->address, packet->data, packet->dataSize));
        } else {
            packet->status =
                StatusOf(d->chip->NativeRead(packet->address, packet->data, packet->dataSize));
        }
    }
    Record(packets_, *packet);
    return kOk;
}

Result EmulatedLibrary::DdcBlock(int32_t adapter, int32_t display, int32_t option, int32_t sendSize,
                                 const char* send, int32_t* receiveSize, char* receive) {
    if (const Result r = Fault(kDdcBlock)) return r;
    if (option != kDdcSendToImmediateDevice || send == nullptr || receiveSize == nullptr ||
        sendSize < 1 || sendSize > static_cast<int32_t>(kMaxDdcBlock) + 1 || *receiveSize < 0 ||
        *receiveSize > static_cast<int32_t>(kMaxDdcBlock) || (*receiveSize > 0 && !receive))
        return kErrInvalidParam;
    std::lock_guard lock(mutex_);
    if (alloc_ == nullptr) return kErrNotInit;
    Display* d = Find(adapter, display);
    if (d == nullptr || !d->spec.connected || !d->spec.mapped) return kErrInvalidParam;

    const auto* bytes = reinterpret_cast<const uint8_t*>(send);
    Record(ddcCalls_, DdcCall{adapter, display, option, {bytes, bytes + sendSize}, *receiveSize});
    const uint32_t number = ++ddcCallCount_;
    if (const uint32_t r = SeriesValue(faults_.ddcBlocks, number, 0)) return static_cast<Result>(r);

    const auto address = static_cast<uint8_t>(bytes[0] & 0xFE);
    const bool read = (bytes[0] & 1) != 0;
    if (!read) {
        d->ddcReply.Reset();
        if (!d->chip) return kOk;
        const sim::AuxReply a =
            d->chip->DdcWrite(address, bytes + 1, static_cast<uint32_t>(sendSize - 1), false);
        return a == sim::AuxReply::Ack ? kOk : kErr;
    }
    const sim::AuxReply a = d->ddcReply.Read(
        d->chip.get(), d->spec.ddcReply, address, reinterpret_cast<uint8_t*>(receive),
        static_cast<uint32_t>(*receiveSize), static_cast<uint32_t>(*receiveSize));
    return a == sim::AuxReply::Ack ? kOk : kErr;
}

}  // namespace sorv::adl
