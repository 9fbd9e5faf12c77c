#include "gfx/intel_igcl/gfx_lib_igcl.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>

#include "gfx/adapter_selection.h"
#include "gfx/aux_pieces.h"
#include "gfx/chip_probe.h"
#include "gfx/ddc_reply.h"
#include "platform/clock.h"

namespace sorv {
namespace {

using namespace igcl;

// The library has already retried the sink's deferrals; a few more tries
// here, a pause apart, as on the COM path.
constexpr int kMaxSends = 6;
// With kMaxSends at 6 there are at most five pauses, so a request that keeps being deferred waits
// 25 ms here on top of the library's own time.
constexpr uint16_t kDeferWaitUs = 5000;
constexpr uint8_t kPropertiesVersion = 2;
// DPCD MSTM_CAP: bit 0 set on an MST branch.
constexpr uint32_t kMstCapability = 0x21;

struct CodeName {
    Result code;
    const wchar_t* name;
};
constexpr CodeName kCodeNames[] = {
    {kNotInitialized, L"library not loaded or export missing"},
    {kDeviceLost, L"device lost"},
    {kOutOfDeviceMemory, L"out of device memory"},
    {kInsufficientPermissions, L"insufficient permissions: run as administrator"},
    {kUninitialized, L"library not initialised"},
    {kUnsupportedVersion, L"unsupported version"},
    {kUnsupportedFeature, L"unsupported feature"},
    {kInvalidArgument, L"invalid argument"},
    {kInvalidNullHandle, L"invalid handle"},
    {kInvalidNullPointer, L"null pointer"},
    {kInvalidSize, L"invalid size"},
    {kNotImplemented, L"call not available in this driver"},
    {kKmdCall, L"kernel-mode driver call failed"},
    {kInvalidOperationType, L"invalid operation type"},
    {kLoad, L"ControlLib.dll could not be loaded"},
    {kDeviceUnavailable, L"device unavailable"},
    {kUnknown, L"unknown error"},
    {kRetryOperation, L"retry the operation"},
    {kInvalidAuxAccessFlag, L"invalid AUX flag"},
    {kDisplayNotAttached, L"display not attached"},
    {kDisplayNotActive, L"display not active"},
    {kAuxDefer, L"AUX defer"},
    {kAuxTimeout, L"AUX timeout"},
    {kAuxIncompleteWrite, L"AUX incomplete write"},
    {kI2cAuxStatusUnknown, L"I2C/AUX status unknown"},
    {kI2cAuxUnsuccessful, L"I2C/AUX transfer failed"},
};

template <class Fn>
Fn Resolved(Library& library, const char* name) {
    return reinterpret_cast<Fn>(library.Resolve(name));
}

}  // namespace

// Error codes are stored signed, so the code is cast back before it is compared and printed.
// 0x48000014 gives "0x48000014 AUX timeout"; a code missing from the table gives the number alone.
std::wstring IgclResultText(int32_t code) {
    const auto value = static_cast<Result>(code);
    for (const CodeName& c : kCodeNames) {
        if (c.code == value) return fmt::format(L"0x{:08X} {}", value, c.name);
    }
    return fmt::format(L"0x{:08X}", value);
}

// Both numbers come from the driver and are checked against their tables before use. Type 1 with
// mux 2 gives "DP, USB-C", type 9 gives "Unknown", and a mux of 0 or beyond the table adds
// nothing.
std::wstring IgclOutputTypeText(uint32_t type, uint32_t mux) {
    const wchar_t* types[] = {L"Invalid", L"DP", L"HDMI", L"DVI", L"MIPI", L"CRT"};
    std::wstring text = type < std::size(types) ? types[type] : L"Unknown";
    const wchar_t* muxes[] = {L"", L", Thunderbolt", L", USB-C", L", USB4"};
    if (mux < std::size(muxes)) text += muxes[mux];
    return text;
}

GfxLibIgcl::GfxLibIgcl(Clock& clock, Library& library) : clock_(clock), library_(library) {
    error_.codeNamer = &IgclResultText;
}

GfxLibIgcl::~GfxLibIgcl() {
    Close();
}

void GfxLibIgcl::Close() {
    Result closed = kSuccess;
    if (api_ != nullptr && fn_.close != nullptr) closed = InTurn([&] { return fn_.close(api_); });
    api_ = nullptr;
    // The library stays loaded while another user in the process holds it.
    if (loaded_ && closed == kSuccess) {
        library_.Unload();
        loaded_ = false;
    }
}

GfxStatus GfxLibIgcl::Init() {
    vendorName = L"Intel IGCL";
    Close();
    if (!loaded_ && !library_.Load()) {
        RecordGfxError(error_, static_cast<int32_t>(kLoad), L"Loading ControlLib.dll... failed!");
        return GFX_DRIVER_ERROR;
    }
    loaded_ = true;
    const std::pair<const char*, void**> exports[] = {
        {kInit, reinterpret_cast<void**>(&fn_.init)},
        {kClose, reinterpret_cast<void**>(&fn_.close)},
        {kEnumerateDevices, reinterpret_cast<void**>(&fn_.devices)},
        {kDeviceProperties, reinterpret_cast<void**>(&fn_.deviceProperties)},
        {kEnumerateOutputs, reinterpret_cast<void**>(&fn_.outputs)},
        {kDisplayProperties, reinterpret_cast<void**>(&fn_.displayProperties)},
        {kAuxAccess, reinterpret_cast<void**>(&fn_.aux)},
    };
    for (const auto& [name, slot] : exports) {
        *slot = library_.Resolve(name);
        if (*slot == nullptr) {
            RecordGfxError(error_, static_cast<int32_t>(kNotInitialized),
                           fmt::format(L"ControlLib.dll lacks {}!", WidenFixed(name, 64)));
            fn_ = {};
            Close();
            return GFX_DRIVER_ERROR;
        }
    }
    InitArgs args{};
    args.size = sizeof args;
    args.appVersion = kApiVersion;
    if (const Result r = InTurn([&] { return fn_.init(&args, &api_); }); r != kSuccess) {
        api_ = nullptr;
        RecordGfxError(error_, static_cast<int32_t>(r), L"ctlInit... failed!");
        Close();
        return GFX_DRIVER_ERROR;
    }
    // A new session: the outputs' handles are its own.
    return ListOutputs();
}

void GfxLibIgcl::Uninit() {
    Close();
}

GfxStatus GfxLibIgcl::ListOutputs() {
    outputs_.clear();
    adapterLines_.clear();
    const auto line = [&](const std::wstring& text) {
        adapterLines_.emplace_back(outputs_.size(), text);
    };
    uint32_t count = 0;
    Result r = InTurn([&] { return fn_.devices(api_, &count, nullptr); });
    std::vector<AdapterHandle> adapters(count);
    if (r == kSuccess && count > 0)
        r = InTurn([&] { return fn_.devices(api_, &count, adapters.data()); });
    if (r != kSuccess) {
        RecordGfxError(error_, static_cast<int32_t>(r), L"ctlEnumerateDevices... failed!");
        return GFX_DRIVER_ERROR;
    }
    adapters.resize(count);
    adapterName.clear();
    for (size_t n = 0; n < adapters.size(); ++n) {
        AdapterProperties p{};
        uint64_t luid = 0;
        const auto ask = [&](uint8_t version) {
            p = {};
            p.size = sizeof p;
            p.version = version;
            p.deviceId = &luid;
            p.deviceIdSize = sizeof luid;
            return InTurn([&] { return fn_.deviceProperties(adapters[n], &p); });
        };
        r = ask(kPropertiesVersion);
        if (r == kUnsupportedVersion) r = ask(0);
        if (r != kSuccess) {
            line(fmt::format(L"     Adapter# {}: ctlGetDeviceProperties... failed! ({})\r\n", n,
                             IgclResultText(static_cast<int32_t>(r))));
            continue;
        }
        const std::wstring name = WidenFixed(p.name, sizeof p.name);
        if (p.deviceType != kDeviceTypeGraphics || p.pciVendorId != kIntelVendorId) {
            line(fmt::format(L"     Adapter# {} [{}]: not an Intel graphics adapter\r\n", n, name));
            continue;
        }
        if (adapterName.empty()) adapterName = name;
        line(fmt::format(L"     Adapter# {} [{}]:\r\n", n, name));
        uint32_t outputs = 0;
        r = InTurn([&] { return fn_.outputs(adapters[n], &outputs, nullptr); });
        std::vector<OutputHandle> handles(outputs);
        if (r == kSuccess && outputs > 0)
            r = InTurn([&] { return fn_.outputs(adapters[n], &outputs, handles.data()); });
        if (r != kSuccess) {
            line(fmt::format(L"       ctlEnumerateDisplayOutputs... failed! ({})\r\n",
                             IgclResultText(static_cast<int32_t>(r))));
            continue;
        }
        handles.resize(outputs);
        for (OutputHandle h : handles) {
            DisplayProperties d{};
            d.size = sizeof d;
            if (r = InTurn([&] { return fn_.displayProperties(h, &d); }); r != kSuccess) {
                line(fmt::format(L"       ctlGetDisplayProperties... failed! ({})\r\n",
                                 IgclResultText(static_cast<int32_t>(r))));
                continue;
            }
            outputs_.push_back({h, d.encoderId, d.type, IgclOutputTypeText(d.type, d.muxType),
                                (d.configFlags & kConfigAttached) != 0,
                                (d.featureEnabled & kFeaturePsr) != 0});
        }
    }
    return GFX_OK;
}

// Looked up again for each request because ListOutputs replaces the list, along with the session's
// handles. The pointer holds only until the next listing; it is null when no listed output has the
// current encoder ID.
const GfxLibIgcl::Output* GfxLibIgcl::Current() const {
    for (const Output& o : outputs_) {
        if (o.encoderId == currentPort_) return &o;
    }
    return nullptr;
}

Result GfxLibIgcl::Aux(uint32_t op, uint32_t flags, uint32_t address, uint8_t* data,
                       uint32_t size) {
    const Output* output = Current();
    if (api_ == nullptr || output == nullptr) return kInvalidNullHandle;
    for (int send = 1;; ++send) {
        AuxAccessArgs args{};
        args.size = sizeof args;
        args.opType = op;
        args.flags = flags;
        args.address = address;
        args.dataSize = size;
        if (op == kOpWrite) std::memcpy(args.data, data, size);
        const Result r = InTurn([&] { return fn_.aux(output->handle, &args); });
        if (r == kSuccess) {
            if (op == kOpRead && args.dataSize != size) return kInvalidSize;
            if (op == kOpRead) std::memcpy(data, args.data, size);
            return kSuccess;
        }
        if ((r != kAuxDefer && r != kRetryOperation) || send == kMaxSends) return r;
        DelayUs(clock_, kDeferWaitUs);
    }
}

// The panel self refresh hint depends on the output's state at the last listing, not on the result
// code, so it accompanies any failure on such an output.
void GfxLibIgcl::RecordFailure(Result result, const wchar_t* name) {
    const Output* output = Current();
    const wchar_t* why =
        output != nullptr && output->psr
            ? L"failed! Panel self refresh is on for this output, and the library needs it off "
              L"for AUX"
            : L"failed!";
    RecordGfxError(error_, static_cast<int32_t>(result), fmt::format(L"{}: {}", name, why));
}

// The non-null pointer sets the direction: `from` for a write, `into` for a read. A null buffer or
// zero length is a bad argument, while a negative length succeeds without sending anything. A read
// that fails partway has already stored its earlier pieces in `into`.
GfxStatus GfxLibIgcl::NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into,
                                     int32_t length) {
    const bool write = from != nullptr;
    const void* buffer = write ? static_cast<const void*>(from) : into;
    if (buffer == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    if (length < 0) return GFX_OK;
    error_.errorCode = 0;
    return ForEachAuxPiece(address, buffer, length, [&](uint32_t a, int32_t offset, int32_t size) {
        // Aux takes one writable buffer for both directions, so the caller's const data is copied
        // here first.
        uint8_t piece[kAuxPieceSize] = {};
        if (write) std::memcpy(piece, from + offset, static_cast<size_t>(size));
        const Result r =
            Aux(write ? kOpWrite : kOpRead, kAuxNative, a, piece, static_cast<uint32_t>(size));
        if (r != kSuccess) {
            RecordFailure(r, write ? L"Native-AUX-Write" : L"Native-AUX-Read");
            return GFX_DRIVER_ERROR;
        }
        if (!write) std::memcpy(into + offset, piece, static_cast<size_t>(size));
        return GFX_OK;
    });
}

GfxStatus GfxLibIgcl::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    return NativeTransfer(address, nullptr, buffer, length);
}

GfxStatus GfxLibIgcl::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    return NativeTransfer(address, data, nullptr, length);
}

GfxStatus GfxLibIgcl::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    if (data == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    if (length < 0) return GFX_OK;
    error_.errorCode = 0;
    // The I2C address stays the same for each piece, so the running address is ignored and
    // ddcAddress is sent instead.
    return ForEachAuxPiece(0, data, length, [&](uint32_t, int32_t offset, int32_t size) {
        uint8_t piece[kAuxPieceSize] = {};
        std::memcpy(piece, data + offset, static_cast<size_t>(size));
        // Middle-of-transaction keeps the I2C transfer open until the last piece. For 20 bytes, a
        // piece of 16 at offset 0 has more to come (16 < 20), and one of 4 at offset 16 ends it.
        const bool more = offset + size < length;
        const Result r = Aux(kOpWrite, more ? kAuxI2cMot : kAuxI2c, ddcAddress, piece,
                             static_cast<uint32_t>(size));
        if (r != kSuccess) {
            RecordFailure(r, L"DDC-AUX-Write");
            return GFX_DRIVER_ERROR;
        }
        return GFX_OK;
    });
}

// Reads two bytes first, learns the message length from the second, then fetches the rest. `reply`
// needs room for GetMaxReplySize() bytes. Both outputs are written only on success.
GfxStatus GfxLibIgcl::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    error_.errorCode = 0;
    uint8_t head[2] = {};
    if (const Result r = Aux(kOpRead, kAuxI2cMot, ddcAddress, head, 2); r != kSuccess) {
        RecordFailure(r, L"DDC-AUX-Read");
        return GFX_DRIVER_ERROR;
    }
    // The message must begin with the address it was asked from and have a length within the reply
    // limit; otherwise the body isn't read.
    const int size = DdcMessageLength(head[1]);
    if (size > GetMaxReplySize() || size <= 0 || head[0] != ddcAddress) return GFX_BAD_REPLY;
    std::vector<uint8_t> message{head[0], head[1]};
    // `remaining` is lowered before the request so that the last piece sees 0 and sends the stop.
    // A 36-byte message leaves 34: in pieces of 16, two go out as middle of transaction and the
    // final 2 bytes end it.
    for (int remaining = size - 2; remaining > 0;) {
        const int piece = std::min(remaining, kAuxPieceSize);
        remaining -= piece;
        uint8_t data[kAuxPieceSize] = {};
        const Result r = Aux(kOpRead, remaining > 0 ? kAuxI2cMot : kAuxI2c, ddcAddress, data,
                             static_cast<uint32_t>(piece));
        if (r != kSuccess) {
            RecordFailure(r, L"DDC-AUX-Read");
            return GFX_DRIVER_ERROR;
        }
        message.insert(message.end(), data, data + piece);
    }
    const size_t held = std::min<size_t>(message.size(), GetMaxReplySize());
    std::memcpy(reply, message.data(), held);
    *length = static_cast<int32_t>(message.size());
    return GFX_OK;
}

// The transfers take their target from currentPort_, so it is moved here and not restored;
// ScanPorts sets it once the loop is over.
GfxStatus GfxLibIgcl::Probe(uint32_t encoderId, uint8_t ddcAddress) {
    currentPort_ = encoderId;
    return ProbeChip(ProbeTarget(), error_, clock_, kIntelProbe, probeMode_, ddcAddress);
}

// The library cannot route past an MST branch: a chip behind one never
// answers here, and the branch says what it is.
bool GfxLibIgcl::BehindMstBranch(uint32_t encoderId) {
    currentPort_ = encoderId;
    uint8_t capability = 0;
    // Calls Aux directly, which leaves error_ alone, so the text of the failed probe is still
    // there for the scan report.
    return Aux(kOpRead, kAuxNative, kMstCapability, &capability, 1) == kSuccess &&
           (capability & 0x01) != 0;
}

// A *portSetting of 0 takes the first output where the chip answers. Another value is kept, and
// the result is that output's outcome even if the chip answers elsewhere: with 0x101 set and the
// chip on 0x100, found_ holds 0x100 but the scan does not return GFX_OK. A null portSetting works
// as 0.
GfxStatus GfxLibIgcl::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                std::wstring& output) {
    probeMode_ = mode;
    output.clear();
    ClearError();
    found_.Clear();
    uint32_t none = 0;
    uint32_t* setting = portSetting != nullptr ? portSetting : &none;
    if (api_ == nullptr) {
        RecordGfxError(error_, static_cast<int32_t>(kUninitialized), L"IGCL not initialised!");
        return GFX_DRIVER_ERROR;
    }
    // Listed again on each scan, so that displays connected since Init are seen.
    if (ListOutputs() != GFX_OK) {
        output += L"     " + error_.errorText + L"\r\n";
        return GFX_DRIVER_ERROR;
    }
    GfxStatus result = GFX_NOT_FOUND;
    std::wstring typeText;
    size_t line = 0;
    // Prints the adapter lines due before the output at `position`. `line` carries on between
    // calls, so each is printed once.
    const auto adapterLinesUpTo = [&](size_t position) {
        for (; line < adapterLines_.size() && adapterLines_[line].first <= position; ++line)
            output += adapterLines_[line].second;
    };
    for (size_t k = 0; k < outputs_.size(); ++k) {
        const Output& o = outputs_[k];
        adapterLinesUpTo(k);
        output += fmt::format(L"       Encoder ID: 0x{:X} [{}]... ", o.encoderId, o.typeText);
        GfxStatus outcome = GFX_NOT_FOUND;
        if (!o.attached) {
            output += L"not attached!\r\n";
        } else if (o.type != kOutputDisplayPort) {
            output += L"N/A\r\n";
        } else {
            outcome = Probe(o.encoderId, ddcAddress);
            if (outcome == GFX_OK) {
                output += L"OK\r\n";
                found_.Add(o.encoderId, o.typeText);
                if (*setting == 0) *setting = o.encoderId;
            } else if (outcome == GFX_DRIVER_ERROR) {
                output += fmt::format(L"Gfx error! ({})\r\n", error_.errorText);
            } else if (BehindMstBranch(o.encoderId)) {
                output += L"behind an MST branch: out of reach on this path!\r\n";
            } else if (probeMode_ == PROBE_DDC) {
                output += fmt::format(L"Query error by DDC Addr 0x{:02X}\r\n", ddcAddress);
            } else {
                output += fmt::format(L"Query error! ({})\r\n", error_.errorText);
            }
        }
        // Comes after the assignment above, so an output chosen just now is matched in the same
        // pass.
        if (o.encoderId == *setting) {
            typeText = o.typeText;
            result = outcome;
        }
    }
    // Prints what follows the last output, such as adapters without any, or the whole list when
    // there are no outputs.
    adapterLinesUpTo(outputs_.size());
    // The probes moved currentPort_ to the last output tried; this points it at the chosen one, or
    // at 0 when nothing was set or found.
    currentPort_ = *setting;
    if (result == GFX_OK) {
        portType = typeText;
        portStatus.clear();
        return GFX_OK;
    }
    output += UnfoundPortLine(*setting);
    return result;
}

}  // namespace sorv
