/*
 * Plays the Intel driver's COM server and the display adapters in memory, so that a backend's
 * requests end at chip models instead of hardware. The driver object from CreateDriver passes
 * block reads and writes to one Transfer, which applies injected call failures, checks the block,
 * and then gives an injected status or lets Answer run the request on the addressed device.
 * Outcomes travel on two levels: the COM result tells whether the call itself worked, the status
 * word what became of the request. Initialize has to come before CreateDriver, which otherwise
 * returns null.
 */
#include "gfx/intel/emulated/cui_model.h"

#include <algorithm>
#include <cstring>

namespace sorv::cui {
namespace {

constexpr HResult kFail = static_cast<HResult>(0x80004005);
constexpr uint32_t kFirstUid = 0x1000;
// Status words of the emulated driver.
constexpr uint32_t kStatusInvalidDevice = 67;
constexpr uint32_t kStatusInvalidSize = 69;
constexpr uint32_t kStatusTimeout = 71;
constexpr uint32_t kStatusIncompleteWrite = 72;
constexpr uint32_t kStatusBadOperation = 54;
constexpr uint32_t kStatusCorruptBuffer = 4;

// A refusal reads differently by direction: a nack gives 72 for a write but 71 for a read. No
// reply gives 71 both ways, so a read's status does not tell a nack from silence.
uint32_t StatusOf(sim::AuxReply reply, bool write) {
    return emulated::CodeOf(reply, emulated::ReplyCodes<uint32_t>{
                                       .ack = 0,
                                       .defer = kStatusAuxDefer,
                                       .nack = write ? kStatusIncompleteWrite : kStatusTimeout,
                                       .none = kStatusTimeout});
}

}  // namespace

// The interface the server hands out; slots as the real one's.
class EmulatedPlatform::EmulatedDriver final : public Driver {
  public:
    explicit EmulatedDriver(EmulatedPlatform& platform) : platform_(platform) {}

    // The index counts only devices on the named adapter, in list order. With devices on adapters
    // 0, 1, 0, index 1 under the first adapter's name is the third device. Detached devices are
    // listed too, with flags 0, and the failure past the last one is what ends a caller's loop.
    HResult EnumDevices(const std::wstring& adapterDevice, uint32_t index, uint32_t* uid,
                        uint32_t* type, uint32_t* flags) override {
        std::lock_guard lock(platform_.CallLock());
        if (const auto* f = platform_.CallFault(kSlotEnumDevices)) return f->result;
        if (uid == nullptr || type == nullptr || flags == nullptr) return kFail;
        uint32_t seen = 0;
        for (const auto& d : platform_.displays_) {
            // Declared afresh for each device: if the spec names an adapter that does not exist,
            // the name stays empty and matches no named adapter.
            DisplayAdapter a;
            platform_.DisplayAdapterAt(d->spec.adapter, a);
            if (a.deviceName != adapterDevice) continue;
            if (seen++ == index) {
                *uid = d->spec.uid;
                *type = d->spec.type;
                *flags = d->spec.attached ? kDeviceAttached : 0;
                return 0;
            }
        }
        return kFail;
    }
    HResult ReadBlock(const Guid& block, uint32_t size, void* request, uint32_t* status) override {
        std::lock_guard lock(platform_.CallLock());
        return platform_.Transfer(false, block, size, request, status);
    }
    HResult WriteBlock(const Guid& block, uint32_t size, void* request, uint32_t* status) override {
        std::lock_guard lock(platform_.CallLock());
        return platform_.Transfer(true, block, size, request, status);
    }
    // There is no reference count: one Release deletes the object, and the pointer is dead
    // afterwards.
    void Release() override {
        {
            std::lock_guard lock(platform_.CallLock());
            --platform_.liveDrivers_;
        }
        delete this;
    }

  private:
    EmulatedPlatform& platform_;
};

EmulatedPlatform::EmulatedPlatform(Clock& clock, Topology topology, DriverFaults faults,
                                   const sim::ChipConfig& chip, const sim::Faults& chipFaults)
    : topology_(std::move(topology)), faults_(std::move(faults)) {
    // Without an adapter the enumeration would stop at once and the devices could not be reached;
    // their default adapter position 0 refers to this one.
    if (topology_.adapters.empty() && !topology_.devices.empty()) topology_.adapters.push_back({});
    for (size_t a = 0; a < topology_.adapters.size(); ++a) {
        if (topology_.adapters[a].deviceName.empty())
            topology_.adapters[a].deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(a + 1);
    }
    for (const DeviceSpec& spec : topology_.devices) {
        auto d = std::make_unique<Device>();
        d->spec = spec;
        // The size is read before the push, so it equals the device's position: the third device
        // with uid 0 becomes 0x1002.
        if (d->spec.uid == 0) d->spec.uid = kFirstUid + static_cast<uint32_t>(displays_.size());
        d->chip = ChipFor(clock, spec, chip, chipFaults);
        displays_.push_back(std::move(d));
    }
    if (topology_.lsPconChip != 0)
        lsPconChip_ = std::make_unique<sim::ChipModel>(clock, chip, chipFaults);
}

EmulatedPlatform::~EmulatedPlatform() = default;

void EmulatedPlatform::Initialize() {
    std::lock_guard lock(callLock_);
    ++initialized_;
}

void EmulatedPlatform::Uninitialize() {
    std::lock_guard lock(callLock_);
    --initialized_;
}

// Each Initialize counts up and each Uninitialize down; the server is refused while the count is
// not positive. The caller owns the driver and ends it with Release.
Driver* EmulatedPlatform::CreateDriver() {
    std::lock_guard lock(callLock_);
    if (faults_.unregistered || initialized_ <= 0) return nullptr;
    ++liveDrivers_;
    return new EmulatedDriver(*this);
}

// Past the last adapter the output is left untouched, which EnumDevices relies on. No lock is
// taken: the topology does not change after construction, and EnumDevices calls this with a lock
// already held.
bool EmulatedPlatform::DisplayAdapterAt(uint32_t index, DisplayAdapter& adapter) {
    if (index >= topology_.adapters.size()) return false;
    adapter.deviceName = topology_.adapters[index].deviceName;
    adapter.deviceString = topology_.adapters[index].description;
    return true;
}

std::vector<EmulatedPlatform::Sent> EmulatedPlatform::Requests() const {
    return Recorded(sent_);
}

// Has to run exactly once per driver call, because it also does the counting. Slot 43 with nth 2
// fails the second ReadBlock only; the first matching entry wins.
const DriverFaults::CallFailure* EmulatedPlatform::CallFault(int slot) {
    const int nth = ++callCounts_[slot];
    for (const auto& f : faults_.calls) {
        if (f.slot == slot && (f.nth == 0 || static_cast<int>(f.nth) == nth)) return &f;
    }
    return nullptr;
}

HResult EmulatedPlatform::Transfer(bool write, const Guid& block, uint32_t size, void* request,
                                   uint32_t* status) {
    if (request == nullptr || status == nullptr) return kFail;
    // A failed call returns before the request is numbered or recorded, so it shifts no status
    // series. Unless statusZero is set, the caller's status word keeps the value it had before the
    // call.
    if (const auto* f = CallFault(write ? kSlotWriteBlock : kSlotReadBlock)) {
        if (f->statusZero) *status = 0;
        return f->result;
    }
    const bool lsPcon = block == kLsPconBlockId;
    if (lsPcon && !topology_.lsPconSupported) {
        *status = kStatusUnsupportedGuid;
        return 0;
    }
    if ((!lsPcon && !(block == kStandardBlockId)) ||
        size != (lsPcon ? sizeof(LsPconBlock) : sizeof(StandardBlock))) {
        *status = kStatusCorruptBuffer;
        return 0;
    }
    // Both pointers view the same memory, and only the one matching the block ID is read. The size
    // check above has to come first, as it keeps these reads inside the block.
    auto* standard = static_cast<StandardBlock*>(request);
    auto* ls = static_cast<LsPconBlock*>(request);
    const uint32_t port = lsPcon ? ls->port : standard->port;
    const uint32_t command = lsPcon ? ls->command : standard->command;
    const uint32_t length = lsPcon ? ls->length : standard->length;
    const uint32_t address = lsPcon ? ls->address : standard->address;
    uint8_t* data = lsPcon ? ls->data : standard->data;

    std::lock_guard lock(mutex_);
    const uint32_t number = ++sentCount_;
    uint32_t answer = 0;
    // Kept apart from the answer because a series may inject 0: the request then reports success
    // although no device saw it. Where several series cover a number, the last one wins.
    bool faulted = false;
    for (const auto& s : faults_.statuses) {
        if (s.Covers(number)) {
            answer = s.value;
            faulted = true;
        }
    }
    if (!faulted) {
        if (IsWrite(command) != write) {
            answer = kStatusBadOperation;
        } else if (length < 1 || length > 16) {
            answer = kStatusInvalidSize;
        } else if (lsPcon) {
            // With the chip on port 13, port 12 still answers, reading zeros and taking writes,
            // while port 11 gives 67.
            const bool known = port >= 12 && port <= 15;
            answer = known ? Answer(lsPconPort_,
                                    port == topology_.lsPconChip ? lsPconChip_.get() : nullptr,
                                    command, length, address, data)
                           : kStatusInvalidDevice;
        } else {
            auto d = std::find_if(displays_.begin(), displays_.end(), [&](const auto& x) {
                return x->spec.uid == port && x->spec.attached;
            });
            answer = d == displays_.end()
                         ? kStatusInvalidDevice
                         : Answer(**d, (*d)->chip.get(), command, length, address, data);
        }
    }
    *status = answer;
    Record(sent_, Sent{lsPcon, port, command, length, address, answer});
    return 0;
}

// The transfer as the device answers it: the chip, or another device that
// reads zeros and takes every write.
uint32_t EmulatedPlatform::Answer(Device& d, sim::ChipModel* chip, uint32_t command,
                                  uint32_t length, uint32_t address, uint8_t* data) {
    const auto ddc = static_cast<uint8_t>(address);
    switch (command) {
        case kNativeWrite:
            return chip ? StatusOf(chip->NativeWrite(address, data, length), true) : 0;
        case kNativeRead:
            // All 16 bytes are cleared, not just the length asked for, so a 4-byte read leaves no
            // old request bytes in the other 12.
            std::memset(data, 0, 16);
            return chip ? StatusOf(chip->NativeRead(address, data, length), false) : 0;
        case kI2cWriteLast:
        case kI2cWriteMore:
            // A DDC write drops what was left of an earlier reply; the last read of a message does
            // the same below, while a read with more to follow keeps its place.
            d.ddcReply.Reset();
            return chip
                       ? StatusOf(chip->DdcWrite(ddc, data, length, command == kI2cWriteMore), true)
                       : 0;
        default: {
            const sim::AuxReply a = d.ddcReply.Read(chip, d.spec.ddcReply, ddc, data, length, 16);
            if (command == kI2cReadLast) d.ddcReply.Reset();
            return StatusOf(a, false);
        }
    }
}

}  // namespace sorv::cui
