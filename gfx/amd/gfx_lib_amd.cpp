#include "gfx/amd/gfx_lib_amd.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/aux_pieces.h"
#include "gfx/chip_probe.h"
#include "gfx/ddc_reply.h"
#include "platform/clock.h"

namespace sorv {
namespace {

using namespace adl;

// Set-up failures are recorded with this code.
constexpr int32_t kSetUpFailed = -2;
// A packet status that is neither done nor deferred fails with that status as
// its code; status 0 (the packet never completed, e.g. no reply) would read
// as success, so it fails with this code instead.
constexpr int32_t kPacketNotCompleted = 0x100;
constexpr int kMaxPacketSends = 3;
constexpr uint16_t kAfterDeferralUs = 5000;
// 31 attempts have 30 waits of 20 ms between them, so a display that never answers is given up
// after about 600 ms, plus the calls themselves.
constexpr int kDdcHeaderAttempts = 31;
constexpr uint16_t kBetweenHeaderAttemptsUs = 20000;
// One DDC block carries at most this many bytes.
constexpr int32_t kDdcBlockSize = kMaxDdcReplySize;

struct ConnectorName {
    int32_t code;
    const wchar_t* text;
};
constexpr ConnectorName kConnectorNames[] = {
    {0, L"Unknown"},     {1, L"VGA"},         {2, L"DVI-D"},    {3, L"DVI-I"},
    {10, L"HDMI-TypeA"}, {11, L"HDMI-TypeB"}, {12, L"S-Video"}, {13, L"Composite"},
    {14, L"Component"},  {15, L"DP"},         {16, L"eDP"},     {18, L"USB-C"},
};

// Connectors that carry DisplayPort AUX: USB-C outputs run DP alternate mode.
bool CarriesDp(int32_t connector) {
    return connector == kConnectorDp || connector == kConnectorEdp ||
           connector == kConnectorUsbTypeC;
}

template <class Fn>
Fn Resolved(Library& library, const char* name) {
    return reinterpret_cast<Fn>(library.Resolve(name));
}

}  // namespace

std::wstring AmdConnectorName(int32_t code) {
    for (const ConnectorName& c : kConnectorNames) {
        if (c.code == code) return c.text;
    }
    return std::to_wstring(code);
}

GfxLibAmd::GfxLibAmd(Clock& clock, Library& library) : clock_(clock), library_(library) {}

GfxLibAmd::~GfxLibAmd() {
    if (!loaded_) return;
    if (fn_.destroy != nullptr) InTurn([&] { return fn_.destroy(); });
    library_.Unload();
    loaded_ = false;
}

GfxStatus GfxLibAmd::Init() {
    vendorName = L"AMD";
    if (!library_.Load()) {
        RecordGfxError(error_, kSetUpFailed, L"Loading DLL... failed!");
        return GFX_DRIVER_ERROR;
    }
    loaded_ = true;
    fn_.create = Resolved<MainControlCreateFn>(library_, kMainControlCreate);
    fn_.destroy = Resolved<MainControlDestroyFn>(library_, kMainControlDestroy);
    fn_.numberOfAdapters = Resolved<NumberOfAdaptersFn>(library_, kNumberOfAdapters);
    fn_.adapterInfo = Resolved<AdapterInfoFn>(library_, kAdapterInfo);
    fn_.displayInfo = Resolved<DisplayInfoFn>(library_, kDisplayInfo);
    fn_.adapterActive = Resolved<AdapterActiveFn>(library_, kAdapterActive);
    if (!fn_.create || !fn_.destroy || !fn_.numberOfAdapters || !fn_.adapterInfo ||
        !fn_.displayInfo || !fn_.adapterActive) {
        RecordGfxError(error_, kSetUpFailed, L"Init handles... failed!");
        return GFX_DRIVER_ERROR;
    }
    fn_.nativeAux = Resolved<NativeAuxFn>(library_, kNativeAux);
    if (!fn_.nativeAux) RecordGfxError(error_, kSetUpFailed, L"Getting Native AUX ch... failed!");
    fn_.ddcBlock = Resolved<DdcBlockFn>(library_, kDdcBlock);
    if (!fn_.ddcBlock) {
        RecordGfxError(error_, kSetUpFailed, L"Getting DDC lock access... failed!");
    }
    if (!fn_.nativeAux || !fn_.ddcBlock) return GFX_DRIVER_ERROR;
    if (InTurn([&] { return fn_.create(&AdlAlloc, 1); }) != kOk) {
        RecordGfxError(error_, kSetUpFailed, L"Init ADL... failed!");
        return GFX_DRIVER_ERROR;
    }
    return GFX_OK;
}

// Returns true when the adapter has a chip, with portKey_ and portType naming the output. Without
// collectAll_ it stops at the first chip; otherwise it probes every connected and mapped DP output
// and adds each chip to found_. lastProbe keeps the status of the latest probe, for ScanPorts to
// return when no adapter has a chip.
bool GfxLibAmd::ScanDisplays(int32_t adapterIndex, const DisplayInfo* displays, int32_t count,
                             int32_t mode, uint8_t ddcAddress, GfxStatus& lastProbe,
                             std::wstring& output) {
    constexpr int32_t kConnectedAndMapped = kDisplayConnected | kDisplayMapped;
    for (int32_t j = 0; j < count; ++j) {
        const DisplayInfo& d = displays[j];
        if ((d.infoValue & kConnectedAndMapped) != kConnectedAndMapped || d.logicalIndex == -1)
            continue;
        portType = AmdConnectorName(d.connector);
        output += fmt::format(L"        LogicId# {} [{}]:  ", d.logicalIndex, portType);
        if (!CarriesDp(d.connector)) {
            output += L"not DP\r\n";
            continue;
        }
        // Set before the probe because transfers take their target from it. Adapter 2 with display
        // 1 gives 0x20001.
        portKey_ = static_cast<uint32_t>(adapterIndex) << 16 |
                   (static_cast<uint32_t>(d.logicalIndex) & 0xFFFF);
        lastProbe = ProbeChip(ProbeTarget(), error_, clock_, kAmdProbe, mode, ddcAddress);
        if (lastProbe == GFX_OK) {
            output += L"OK\r\n";
            found_.Add(portKey_, portType);
            if (!collectAll_) return true;
            continue;
        }
        output += error_.errorText + L"\r\n";
        portType.clear();
        output += L"Failed!\r\n";
    }
    // Collecting, the adapter's first chip is the one it keeps.
    for (const auto& [key, type] : found_.All()) {
        // found_ covers the whole scan, so chips of earlier adapters are passed over. Later probes
        // may have moved portKey_ and portType, so both are put back to the first chip.
        if (key >> 16 != static_cast<uint32_t>(adapterIndex)) continue;
        portKey_ = key;
        portType = type;
        lastProbe = GFX_OK;
        return true;
    }
    return false;
}

GfxStatus GfxLibAmd::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                               std::wstring& output) {
    ClearError();
    output.clear();
    found_.Clear();
    int found = 0;
    int active = 0;
    GfxStatus lastProbe = GFX_NOT_FOUND;
    uint32_t selectedKey = 0;
    std::wstring selectedType;

    int32_t adapters = 0;
    if (fn_.numberOfAdapters == nullptr) return GFX_DRIVER_ERROR;
    if (const Result r = InTurn([&] { return fn_.numberOfAdapters(&adapters); }); r != kOk) {
        RecordGfxError(error_, r, L"Getting NumberOfAdapters... failed!");
        return GFX_DRIVER_ERROR;
    }
    std::vector<AdapterInfo> infos(static_cast<size_t>(std::max(adapters, 0)));
    if (!infos.empty()) {
        InTurn([&] {
            return fn_.adapterInfo(infos.data(),
                                   static_cast<int32_t>(infos.size() * sizeof(AdapterInfo)));
        });
    }
    DisplayInfo* displays = nullptr;
    for (int32_t n = 0; n < adapters; ++n) {
        const int32_t index = infos[static_cast<size_t>(n)].adapterIndex;
        int32_t status = 0;
        if (InTurn([&] { return fn_.adapterActive(index, &status); }) != kOk || status == 0)
            continue;
        AdlFree(displays);
        displays = nullptr;
        int32_t count = 0;
        if (const Result r = InTurn([&] { return fn_.displayInfo(index, &count, &displays, 0); });
            r != kOk) {
            output += fmt::format(
                L"     Active Adapter# {}:  Getting DisplayInfo... failed! ({})\r\n", n, r);
            continue;
        }
        ++active;
        output += fmt::format(L"     Active Adapter# {} [{}]:  \r\n", n,
                              WidenFixed(infos[static_cast<size_t>(n)].adapterName, 256));
        if (displays != nullptr &&
            ScanDisplays(index, displays, count, mode, ddcAddress, lastProbe, output)) {
            ++found;
            if (portSetting != nullptr) *portSetting = portKey_;
            selectedKey = portKey_;
            selectedType = portType;
        }
    }
    AdlFree(displays);

    if (found > 0) {
        portKey_ = selectedKey;
        portType = selectedType;
        return GFX_OK;
    }
    if (active > 0) {
        output += L"     ==> No available port!\r\n";
        return lastProbe;
    }
    const std::wstring line = fmt::format(
        L"     AMD Adapter num = {}  (All not active! Gfx driver may not be ready!)\r\n", adapters);
    output += line;
    RecordGfxError(error_, kSetUpFailed, line);
    output += L"     ==> No available port!\r\n";
    return GFX_DRIVER_ERROR;
}

int32_t GfxLibAmd::SendNativeAuxPacket(NativeAuxPacket& packet) {
    if (fn_.nativeAux == nullptr) return kEntryPointMissing;
    for (int send = 1;; ++send) {
        const Result r = InTurn([&] {
            return fn_.nativeAux(static_cast<int32_t>(portKey_ >> 16),
                                 static_cast<int32_t>(portKey_ & 0xFFFF), &packet);
        });
        if (r != kOk) return r;
        if (packet.status == kPacketDone) return 0;
        if (packet.status == 0) return kPacketNotCompleted;
        if (packet.status != kPacketDeferred) return static_cast<int32_t>(packet.status);
        if (send == kMaxPacketSends) return static_cast<int32_t>(kPacketDeferred);
        DelayUs(clock_, kAfterDeferralUs);
    }
}

Result GfxLibAmd::TransferDdcBlock(uint8_t ddcAddress, int32_t length, uint8_t* buffer, bool read) {
    if (fn_.ddcBlock == nullptr) return kEntryPointMissing;
    const auto adapter = static_cast<int32_t>(portKey_ >> 16);
    const auto display = static_cast<int32_t>(portKey_ & 0xFFFF);
    if (read) {
        char request = static_cast<char>(ddcAddress | 1);
        int32_t receive = length;
        return InTurn([&] {
            return fn_.ddcBlock(adapter, display, kDdcSendToImmediateDevice, 0, 1, &request,
                                &receive, reinterpret_cast<char*>(buffer));
        });
    }
    std::vector<char> send(static_cast<size_t>(length) + 1);
    send[0] = static_cast<char>(ddcAddress);
    std::memcpy(send.data() + 1, buffer, static_cast<size_t>(length));
    int32_t receive = 0;
    return InTurn([&] {
        return fn_.ddcBlock(adapter, display, kDdcSendToImmediateDevice, 0, length + 1, send.data(),
                            &receive, nullptr);
    });
}

// The direction follows from which pointer is set: from for a write, into for a read. With both
// null it counts as a read without a buffer and is refused as GFX_BAD_ARGUMENT.
GfxStatus GfxLibAmd::NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into,
                                    int32_t length) {
    const bool write = from != nullptr;
    if ((write ? static_cast<const void*>(from) : into) == nullptr || length == 0)
        return GFX_BAD_ARGUMENT;
    return ForEachAuxPiece(
        address, write ? static_cast<const void*>(from) : into, length,
        [&](uint32_t a, int32_t offset, int32_t size) {
            NativeAuxPacket packet{};
            packet.size = sizeof packet;
            packet.command = write ? kAuxWrite : kAuxRead;
            packet.address = a;
            packet.dataSize = static_cast<uint32_t>(size);
            if (write) {
                std::memcpy(packet.data, from + offset, static_cast<size_t>(size));
                DelayUs(clock_, auxDelay);
            }
            const int32_t result = SendNativeAuxPacket(packet);
            if (result != 0) {
                RecordGfxError(error_, result,
                               write ? fmt::format(L"NativeAuxWrite... failed! ({})", result)
                                     : fmt::format(L"NativeAuxRead... failed! ({})", result));
                return GFX_DRIVER_ERROR;
            }
            // Copied only once the packet is done, so a failed piece leaves its part of the buffer
            // untouched.
            if (!write) std::memcpy(into + offset, packet.data, static_cast<size_t>(size));
            return GFX_OK;
        });
}

GfxStatus GfxLibAmd::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    return NativeTransfer(address, nullptr, buffer, length);
}

GfxStatus GfxLibAmd::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    return NativeTransfer(address, data, nullptr, length);
}

GfxStatus GfxLibAmd::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    return ForEachAuxPiece(
        0, data, length,
        [&](uint32_t, int32_t offset, int32_t size) {
            // TransferDdcBlock takes a buffer it could write to, so the caller's const data is
            // copied first.
            uint8_t piece[kDdcBlockSize] = {};
            std::memcpy(piece, data + offset, static_cast<size_t>(size));
            DelayUs(clock_, auxDelay);
            const Result r = TransferDdcBlock(ddcAddress, size, piece, false);
            if (r != kOk) {
                RecordGfxError(error_, r, fmt::format(L"DdcAuxWrite... failed! ({})", r));
                return GFX_DRIVER_ERROR;
            }
            return GFX_OK;
        },
        kDdcBlockSize);
}

// Reads the two header bytes, works out the message length from the second, then fetches the rest
// in blocks. reply and length are written only at the end, so a failure leaves both as they were.
GfxStatus GfxLibAmd::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    uint8_t header[2] = {};
    Result r = kOk;
    for (int attempt = 1; attempt <= kDdcHeaderAttempts; ++attempt) {
        // A failed header read is tried again because the display may still be preparing its
        // reply. Only the last failure is recorded.
        r = TransferDdcBlock(ddcAddress, 2, header, true);
        if (r == kOk) break;
        if (attempt < kDdcHeaderAttempts) DelayUs(clock_, kBetweenHeaderAttemptsUs);
    }
    if (r != kOk) {
        RecordGfxError(error_, r, fmt::format(L"DdcAuxRead... failed! ({})", r));
        return GFX_DRIVER_ERROR;
    }
    const int n = DdcMessageLength(header[1]);
    if (n <= 0 || header[0] != ddcAddress) return GFX_BAD_REPLY;
    std::vector<uint8_t> message{header[0], header[1]};
    // n includes the two header bytes already read, so a message of 11 bytes leaves 9. These reads
    // are not retried; one failure ends the whole read.
    for (int remaining = n - 2; remaining > 0;) {
        const int piece = std::min(remaining, kDdcBlockSize);
        remaining -= piece;
        DelayUs(clock_, auxDelay);
        uint8_t block[kDdcBlockSize] = {};
        r = TransferDdcBlock(ddcAddress, piece, block, true);
        if (r != kOk) {
            RecordGfxError(error_, r, fmt::format(L"DdcAuxRead... failed! ({})", r));
            return GFX_DRIVER_ERROR;
        }
        message.insert(message.end(), block, block + piece);
    }
    CopyDdcReply(message, reply, length, GetMaxReplySize());
    return GFX_OK;
}

}  // namespace sorv
