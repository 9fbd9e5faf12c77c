#include "gfx/intel_igcl/emulated/igcl_model.h"

#include <algorithm>
#include <cstring>

namespace sorv::igcl {
namespace {

emulated::ActiveEmulation<EmulatedLibrary> gActive;

// What an MST branch on the encoder shows at its capability register.
constexpr uint32_t kBranchMstCapability = 0x21;
// The AUX channel's own limit: the library splits longer requests.
constexpr uint32_t kAuxChannelBytes = 16;

template <class F>
Result OnActive(F call) {
    return gActive.OnActive(kUninitialized, call);
}

Result CtlInit(InitArgs* args, ApiHandle* api) {
    return OnActive([&](EmulatedLibrary& e) { return e.Init(args, api); });
}
Result CtlClose(ApiHandle api) {
    return OnActive([&](EmulatedLibrary& e) { return e.Close(api); });
}
Result CtlEnumerateDevices(ApiHandle api, uint32_t* count, AdapterHandle* adapters) {
    return OnActive([&](EmulatedLibrary& e) { return e.EnumerateDevices(api, count, adapters); });
}
Result CtlGetDeviceProperties(AdapterHandle adapter, AdapterProperties* properties) {
    return OnActive([&](EmulatedLibrary& e) { return e.DeviceProperties(adapter, properties); });
}
Result CtlEnumerateDisplayOutputs(AdapterHandle adapter, uint32_t* count, OutputHandle* outputs) {
    return OnActive(
        [&](EmulatedLibrary& e) { return e.EnumerateOutputs(adapter, count, outputs); });
}
Result CtlGetDisplayProperties(OutputHandle output, DisplayProperties* properties) {
    return OnActive([&](EmulatedLibrary& e) { return e.GetDisplayProperties(output, properties); });
}
Result CtlAuxAccess(OutputHandle output, AuxAccessArgs* args) {
    return OnActive([&](EmulatedLibrary& e) { return e.AuxAccess(output, args); });
}

const ExportedFunction kFunctions[] = {
    {kInit, "init", reinterpret_cast<void*>(&CtlInit)},
    {kClose, "close", reinterpret_cast<void*>(&CtlClose)},
    {kEnumerateDevices, "devices", reinterpret_cast<void*>(&CtlEnumerateDevices)},
    {kDeviceProperties, "device_props", reinterpret_cast<void*>(&CtlGetDeviceProperties)},
    {kEnumerateOutputs, "outputs", reinterpret_cast<void*>(&CtlEnumerateDisplayOutputs)},
    {kDisplayProperties, "display_props", reinterpret_cast<void*>(&CtlGetDisplayProperties)},
    {kAuxAccess, "aux", reinterpret_cast<void*>(&CtlAuxAccess)},
};

Result ResultOf(sim::AuxReply reply) {
    return emulated::CodeOf(
        reply,
        emulated::ReplyCodes<Result>{
            .ack = kSuccess, .defer = kAuxDefer, .nack = kI2cAuxUnsuccessful, .none = kAuxTimeout});
}

// Two passes, as every enumeration of the library: the count alone, then
// as many handles as there is room for.
void FillHandles(const std::vector<void*>& listed, uint32_t* count, void** handles) {
    if (handles == nullptr || *count == 0) {
        *count = static_cast<uint32_t>(listed.size());
        return;
    }
    *count = std::min<uint32_t>(*count, static_cast<uint32_t>(listed.size()));
    std::copy_n(listed.begin(), *count, handles);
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
    if (topology_.adapters.empty()) topology_.adapters.push_back({});
    for (const AdapterSpec& a : topology_.adapters)
        adapters_.push_back(std::make_unique<Adapter>(Adapter{a}));
    for (const OutputSpec& spec : topology_.outputs) {
        auto o = std::make_unique<Output>();
        o->spec = spec;
        if (o->spec.encoderId == 0)
            o->spec.encoderId = 0x100 + static_cast<uint32_t>(displays_.size());
        o->adapter = adapters_[std::min<size_t>(spec.adapter, adapters_.size() - 1)].get();
        o->chip = ChipFor(clock, spec, chip, chipFaults);
        displays_.push_back(std::move(o));
    }
    exports_.NameFaults(faults_.missing, faults_.calls);
}

EmulatedLibrary::~EmulatedLibrary() {
    gActive.Deactivate(this);
}

bool EmulatedLibrary::Load() {
    if (!faults_.installed) return false;
    gActive.Activate(this);
    return true;
}

void* EmulatedLibrary::Resolve(const char* name) {
    if (!gActive.Is(this)) return nullptr;
    return exports_.Resolve(name, faults_.missing);
}

void EmulatedLibrary::Unload() {}

std::vector<EmulatedLibrary::Sent> EmulatedLibrary::Requests() const {
    return Recorded(sent_);
}

int EmulatedLibrary::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return openHandles_;
}

Result EmulatedLibrary::Fault(const char* function) {
    return exports_.Fault(function, faults_.calls, kSuccess);
}

EmulatedLibrary::Adapter* EmulatedLibrary::FindAdapter(AdapterHandle handle) {
    for (const auto& a : adapters_) {
        if (a.get() == handle) return a.get();
    }
    return nullptr;
}

EmulatedLibrary::Output* EmulatedLibrary::FindOutput(OutputHandle handle) {
    for (const auto& o : displays_) {
        if (o.get() == handle) return o.get();
    }
    return nullptr;
}

Result EmulatedLibrary::Init(InitArgs* args, ApiHandle* api) {
    if (const Result r = Fault(kInit)) return r;
    if (args == nullptr || api == nullptr) return kInvalidNullPointer;
    if (args->size != sizeof(InitArgs)) return kInvalidSize;
    if (args->appVersion >> 16 > 1) return kUnsupportedVersion;
    args->supportedVersion = kApiVersion;
    std::lock_guard lock(mutex_);
    ++openHandles_;
    *api = this;
    return kSuccess;
}

Result EmulatedLibrary::Close(ApiHandle api) {
    if (const Result r = Fault(kClose)) return r;
    std::lock_guard lock(mutex_);
    if (api != this || openHandles_ == 0) return kInvalidNullHandle;
    return --openHandles_ == 0 ? kSuccess : kStillOpenByAnotherCaller;
}

Result EmulatedLibrary::EnumerateDevices(ApiHandle api, uint32_t* count, AdapterHandle* adapters) {
    if (const Result r = Fault(kEnumerateDevices)) return r;
    if (api != this || OpenHandles() == 0) return kInvalidNullHandle;
    if (count == nullptr) return kInvalidNullPointer;
    std::vector<void*> listed;
    for (const auto& a : adapters_)
        listed.push_back(a.get());
    FillHandles(listed, count, adapters);
    return kSuccess;
}

Result EmulatedLibrary::DeviceProperties(AdapterHandle adapter, AdapterProperties* properties) {
    if (const Result r = Fault(kDeviceProperties)) return r;
    Adapter* a = FindAdapter(adapter);
    if (a == nullptr) return kInvalidNullHandle;
    if (properties == nullptr) return kInvalidNullPointer;
    if (properties->size != sizeof(AdapterProperties)) return kInvalidSize;
    if (properties->version > a->spec.propertiesVersion) return kUnsupportedVersion;
    properties->deviceType = a->spec.deviceType;
    properties->pciVendorId = a->spec.vendorId;
    properties->pciDeviceId = 0x56A0;
    properties->subfunctionFlags = 0x1;
    properties->driverVersion = 0x001F00000065A3F0;
    std::memset(properties->name, 0, sizeof properties->name);
    std::memcpy(properties->name, a->spec.name.data(),
                std::min(a->spec.name.size(), sizeof properties->name));
    if (properties->deviceId != nullptr && properties->deviceIdSize >= 8) {
        const uint64_t luid = 0x1000 + static_cast<uint64_t>(a - adapters_.front().get());
        std::memcpy(properties->deviceId, &luid, sizeof luid);
    }
    return kSuccess;
}

Result EmulatedLibrary::EnumerateOutputs(AdapterHandle adapter, uint32_t* count,
                                         OutputHandle* outputs) {
    if (const Result r = Fault(kEnumerateOutputs)) return r;
    Adapter* a = FindAdapter(adapter);
    if (a == nullptr) return kInvalidNullHandle;
    if (count == nullptr) return kInvalidNullPointer;
    std::vector<void*> listed;
    for (const auto& o : displays_) {
        if (o->adapter == a) listed.push_back(o.get());
    }
    FillHandles(listed, count, outputs);
    return kSuccess;
}

Result EmulatedLibrary::GetDisplayProperties(OutputHandle output, DisplayProperties* properties) {
    if (const Result r = Fault(kDisplayProperties)) return r;
    Output* o = FindOutput(output);
    if (o == nullptr) return kInvalidNullHandle;
    if (properties == nullptr) return kInvalidNullPointer;
    if (properties->size != sizeof(DisplayProperties)) return kInvalidSize;
    if (properties->version != 0) return kUnsupportedVersion;
    const OutputSpec& s = o->spec;
    properties->encoderId = s.encoderId;
    properties->type = s.type;
    properties->muxType = s.mux;
    properties->configFlags = (s.attached ? kConfigAttached : 0) |
                              (s.attached && s.active ? kConfigActive : 0) |
                              (s.attached && (s.mst || s.chip) ? 0x4u : 0);
    properties->featureSupported = kFeaturePsr;
    properties->featureEnabled = s.psr ? kFeaturePsr : 0;
    return kSuccess;
}

Result EmulatedLibrary::AuxAccess(OutputHandle output, AuxAccessArgs* args) {
    if (const Result r = Fault(kAuxAccess)) return r;
    Output* o = FindOutput(output);
    if (o == nullptr) return kInvalidNullHandle;
    if (args == nullptr) return kInvalidNullPointer;
    if (args->size != sizeof(AuxAccessArgs)) return kInvalidSize;
    if (args->version != 0) return kUnsupportedVersion;
    if (args->opType != kOpRead && args->opType != kOpWrite) return kInvalidOperationType;
    if (args->flags != kAuxNative && args->flags != kAuxI2c && args->flags != kAuxI2cMot)
        return kInvalidAuxAccessFlag;
    if (args->dataSize == 0 || args->dataSize > sizeof args->data) return kInvalidSize;
    if (args->rad != 0 || args->portId != 0) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    Result result = kSuccess;
    const uint32_t number = ++auxCount_;
    if (!o->spec.attached) {
        result = kDisplayNotAttached;
    } else if (o->spec.psr) {
        result = kKmdCall;
    } else if (args->opType == kOpWrite && !faults_.administrator) {
        result = kInsufficientPermissions;
    } else {
        for (const DriverFaults::Series& s : faults_.aux) {
            if (s.Covers(number)) {
                result = s.value;
                break;
            }
        }
        if (result == kSuccess) result = Transfer(*o, *args);
    }
    Record(sent_, Sent{o->spec.encoderId, args->opType, args->flags, args->address, args->dataSize,
                       result});
    return result;
}

// The transfer itself, on the sink at the encoder: the chip, an MST branch
// (the chip behind it out of reach) or a plain monitor.
Result EmulatedLibrary::Transfer(Output& o, AuxAccessArgs& args) {
    const bool write = args.opType == kOpWrite;
    if (args.flags == kAuxNative) {
        if (o.chip == nullptr || o.spec.mst) {
            if (!write) {
                std::memset(args.data, 0, args.dataSize);
                if (o.spec.mst && args.address <= kBranchMstCapability &&
                    kBranchMstCapability < args.address + args.dataSize) {
                    args.data[kBranchMstCapability - args.address] = 0x01;
                }
            }
            return kSuccess;
        }
        for (uint32_t done = 0; done < args.dataSize; done += kAuxChannelBytes) {
            const uint32_t n = std::min(kAuxChannelBytes, args.dataSize - done);
            const sim::AuxReply reply =
                write ? o.chip->NativeWrite(args.address + done, args.data + done, n)
                      : o.chip->NativeRead(args.address + done, args.data + done, n);
            if (reply != sim::AuxReply::Ack) return ResultOf(reply);
        }
        return kSuccess;
    }
    if (o.spec.mst) return kI2cAuxUnsuccessful;
    const bool more = args.flags == kAuxI2cMot;
    const auto address = static_cast<uint8_t>(args.address & 0xFE);
    if (write) {
        o.ddcReply.Reset();
        if (o.chip == nullptr) return kSuccess;
        return ResultOf(o.chip->DdcWrite(address, args.data, args.dataSize, more));
    }
    const sim::AuxReply reply =
        o.ddcReply.Read(o.chip.get(), o.spec.ddcReply, address, args.data, args.dataSize,
                        static_cast<uint32_t>(sizeof args.data));
    if (!more) o.ddcReply.Reset();
    return ResultOf(reply);
}

}  // namespace sorv::igcl
