#include "gfx/nvidia/gfx_lib_nvidia.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/adapter_selection.h"
#include "gfx/aux_pieces.h"
#include "gfx/chip_probe.h"
#include "gfx/ddc_reply.h"
#include "platform/clock.h"

namespace sorv {
namespace {

using namespace nvapi;

// Pauses of the AUX transfers, in microseconds.
constexpr uint16_t kDdcWritePieceDelayUs = 1500;
// Waited once between the two header bytes of a DDC reply and its body, on top of the auxDelay
// before each body piece.
constexpr uint16_t kAfterReplyHeaderUs = 500;
// Waited before a deferred request is sent again, so one piece can add up to 10 ms: two waits
// between three sends.
constexpr uint16_t kAfterDeferralUs = 5000;
// Counts the first send too, so a deferred request is repeated at most twice.
constexpr int kMaxAuxSends = 3;

struct ConnectorName {
    uint32_t code;
    const wchar_t* text;
};
// The codes have gaps, so the table is searched by code and cannot be indexed with it.
constexpr ConnectorName kConnectorNames[] = {
    {0, L"VGA"},
    {16, L"TV_Composite"},
    {17, L"TV_S-Video"},
    {19, L"TV_Component"},
    {20, L"TV_SCART"},
    {22, L"TV_SCART EIAJ4120"},
    {23, L"TV_HDTV EIAJ4120"},
    {24, L"PC_HDTV"},
    {25, L"PC_POD_SVIDEO"},
    {26, L"PC_Composite"},
    {32, L"DVI-I_S-Video"},
    {33, L"DVI-I_Composite"},
    {48, L"DVI-I"},
    {49, L"DVI-D"},
    {50, L"ADC"},
    {56, L"DVI-I_1"},
    {57, L"DVI-I_2"},
    {64, L"SPWG"},
    {65, L"OEM"},
    {70, L"DP_External"},
    {71, L"DP_Internal"},
    {72, L"DP_Mini"},
    {97, L"HDMI-A"},
    {99, L"HDMI-C_Mini"},
    {100, L"LFH_DP-1"},
    {101, L"LFH_DP-2"},
    {112, L"Virtual WFD"},
    {113, L"USB-C"},
};

}  // namespace

// Code 70 gives "DP_External"; a code between the entries, such as 18, matches nothing and gives
// "Unknown".
std::wstring ConnectorTypeName(uint32_t code) {
    for (const ConnectorName& c : kConnectorNames) {
        if (c.code == code) return c.text;
    }
    return L"Unknown";
}

// Only -1 reads "Unknown"; a value outside the list, such as 4, gives an empty text, which
// ReadTopology then stores as the scan type.
std::wstring NodeTypeName(int32_t type) {
    switch (type) {
        case 0:
            return L"DP";
        case 1:
            return L"HDMI";
        case 2:
            return L"DVI";
        case 3:
            return L"VGA";
        case -1:
            return L"Unknown";
        default:
            return L"";
    }
}

GfxLibNvidia::GfxLibNvidia(Clock& clock, Library& library) : clock_(clock), library_(library) {}

template <class Fn, class... Args>
Status GfxLibNvidia::Call(uint32_t id, Args... args) {
    const QueryInterfaceFn query = library_.Query();
    if (query == nullptr) return kNoImplementation;
    return InTurn([&] {
        const auto fn = reinterpret_cast<Fn>(query(id));
        return fn == nullptr ? kNoImplementation : fn(args...);
    });
}

// NVAPI's own initialize runs only after Load reports kOk; a failure of either lands in the same
// status and picks the error text below. errorCode is written on success as well, which clears an
// older code.
GfxStatus GfxLibNvidia::Init() {
    vendorName = L"NVidia";
    scanTypeText_.clear();
    error_.errorText.clear();
    Status status = library_.Load();
    if (status == kOk) status = Call<InitializeFn>(kInitialize);
    error_.errorCode = status;
    if (status == kOk) return GFX_OK;
    if (status == kLibraryNotFound) {
        error_.errorText = L"Library not found!";
    } else if (status == kNvidiaDeviceNotFound) {
        error_.errorText = L"Graphics adapter not found!";
    } else {
        error_.errorText = fmt::format(L"Init failed! ({})", status);
    }
    return GFX_DRIVER_ERROR;
}

// Normally stops at the first GPU with a matching chip; with collectAll_ it goes on through all
// GPUs and then selects the first device found. portSetting is output only, may be null, and
// receives the display id. If nothing matches, the result is GFX_NOT_AVAILABLE whatever the single
// GPUs returned; the details are in output and error_.
GfxStatus GfxLibNvidia::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                  std::wstring& output) {
    deviceList_.clear();
    output.clear();
    error_.Clear();
    probeMode_ = mode;

    Handle gpus[kMaxPhysicalGpus] = {};
    uint32_t gpuCount = 0;
    const Status enumStatus = Call<EnumPhysicalGpusFn>(kEnumPhysicalGpus, gpus, &gpuCount);
    if (enumStatus != kOk) {
        output += L"  Enum NV GPU failed!";
        RecordGfxError(error_, enumStatus, L"Enum NV GPU failed!");
        return GFX_DRIVER_ERROR;
    }
    // The count comes from the driver, so it is capped at the size of gpus before it bounds the
    // loop.
    gpuCount = std::min<uint32_t>(gpuCount, kMaxPhysicalGpus);
    if (gpuCount > 1) output += fmt::format(L"  Num of GPU: {}\r\n", gpuCount);
    for (uint32_t i = 0; i < gpuCount; ++i) {
        if (gpuCount > 1) output += fmt::format(L"     <GPU: {}>  ", i);
        uint32_t displays = 0;
        // With a null list the call only reports how many entries there are; ScanGpuDisplays
        // fetches them into a buffer of that size.
        const Status countStatus = Call<GetConnectedDisplayIdsFn>(
            kGetConnectedDisplayIds, gpus[i], static_cast<DisplayIdEntry*>(nullptr), &displays, 0u);
        if (countStatus != kOk) {
            output +=
                fmt::format(L"Getting ConnectedDisplayID Count... failed! ({})\r\n", countStatus);
            // Keeps the earliest error code; the remaining GPUs are still scanned.
            if (error_.errorCode == 0) error_.errorCode = countStatus;
            continue;
        }
        char name[64] = {};
        adapterName.clear();
        // The name and the driver version are informative only: if either query fails, its text
        // stays empty and the scan goes on.
        if (Call<GetFullNameFn>(kGetFullName, gpus[i], name) == kOk) {
            name[63] = '\0';
            // Each byte goes through unsigned char so that one above 0x7F is not sign-extended:
            // 0xE9 becomes U+00E9 rather than a huge or negative wchar_t.
            for (const char* c = name; *c != '\0'; ++c)
                adapterName += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
        uint32_t version = 0;
        char branch[64] = {};
        driverVersion.clear();
        if (Call<GetDriverAndBranchVersionFn>(kGetDriverAndBranchVersion, &version, branch) ==
            kOk) {
            driverVersion = std::to_wstring(static_cast<int32_t>(version));
        }
        if (ScanGpuDisplays(gpus[i], displays, ddcAddress, output) == GFX_OK && !collectAll_) {
            portType = selectedTypeText_;
            if (portSetting != nullptr) *portSetting = currentDevice_.displayId;
            return GFX_OK;
        }
    }
    if (collectAll_ && !deviceList_.empty()) {
        currentDevice_ = *deviceList_.front();
        portType = selectedTypeText_;
        if (portSetting != nullptr) *portSetting = currentDevice_.displayId;
        return GFX_OK;
    }
    return GFX_NOT_AVAILABLE;
}

std::vector<uint32_t> GfxLibNvidia::FoundPorts() const {
    std::vector<uint32_t> ports;
    for (const auto& device : deviceList_)
        ports.push_back(device->displayId);
    return ports;
}

// Copies the whole entry, handle and node address included, so later transfers go to that display.
// An id that the last scan did not find leaves the current selection as it was.
bool GfxLibNvidia::UseFoundPort(uint32_t displayId) {
    for (const auto& device : deviceList_) {
        if (device->displayId != displayId) continue;
        currentDevice_ = *device;
        return true;
    }
    return false;
}

// Asks twice: first with a null list for the node count, then for the records. Only the first
// record is used, for its type text and its address. On false the caller skips the display.
bool GfxLibNvidia::ReadTopology(uint32_t displayId, std::wstring& output) {
    uint32_t nodes = 0;
    Status status = Call<QueryDpTopologyFn>(kQueryDpTopology, displayId,
                                            static_cast<TopologyNode*>(nullptr), &nodes);
    if (status != kOk || nodes == 0) {
        // The status is shown as unsigned hex, so -1 prints as FFFFFFFF; a successful call that
        // reports no nodes prints 0.
        output += fmt::format(L"         QueryDPTopology[1]... failed! ({:X})\r\n",
                              static_cast<uint32_t>(status));
        return false;
    }
    std::vector<TopologyNode> records(nodes);
    // NVAPI checks a structure's version field to know its layout, so it is set before the call.
    records[0].version = kTopologyNodeVersion;
    status = Call<QueryDpTopologyFn>(kQueryDpTopology, displayId, records.data(), &nodes);
    if (status != kOk) {
        output += fmt::format(L"         QueryDPTopology[2]... failed! ({:X})\r\n",
                              static_cast<uint32_t>(status));
        return false;
    }
    scanTypeText_ = NodeTypeName(records[0].nodeType);
    output += fmt::format(L"NodeType: {}  ", scanTypeText_);
    // NewRequest copies this address into every later request, so it has to be in place before the
    // probe.
    std::memcpy(currentDevice_.nodeAddress, records[0].nodeAddress, sizeof records[0].nodeAddress);
    return true;
}

// Each display passes a chain of queries in which the display handle and output id feed the later
// ones; a failed step skips just that display. The scan does not stop at a hit: all displays of
// the GPU are probed. GFX_OK means deviceList_ is not empty, which counts devices found on earlier
// GPUs too.
GfxStatus GfxLibNvidia::ScanGpuDisplays(Handle gpu, uint32_t count, uint8_t ddcAddress,
                                        std::wstring& output) {
    // At least one entry, so that entries[0] exists for the version even when the count was 0.
    std::vector<DisplayIdEntry> entries(std::max<uint32_t>(count, 1));
    entries[0].version = kDisplayIdVersion;
    uint32_t listed = static_cast<uint32_t>(entries.size());
    const Status listStatus =
        Call<GetConnectedDisplayIdsFn>(kGetConnectedDisplayIds, gpu, entries.data(), &listed, 0u);
    if (listStatus != kOk) {
        output += fmt::format(L"Getting ConnectedDisplayID... failed! ({})\r\n", listStatus);
        RecordGfxError(error_, listStatus, L"Getting ConnectedDisplayID... failed!");
        return GFX_DRIVER_ERROR;
    }
    // The second call may report another number than the first, so the loop is held to the entries
    // that were allocated.
    listed = std::min<uint32_t>(listed, static_cast<uint32_t>(entries.size()));

    for (uint32_t d = 0; d < listed; ++d) {
        const DisplayIdEntry& entry = entries[d];
        output += fmt::format(L"       DispId# 0x{:08X}: ", entry.displayId);
        scanTypeText_.clear();
        if ((entry.flags & kDisplayConnected) == 0) {
            output += L"... not connected!\r\n";
            continue;
        }
        Handle display = 0;
        Status status =
            Call<GetDisplayHandleFn>(kGetDisplayHandleFromDisplayId, entry.displayId, &display);
        if (status != kOk) {
            output += fmt::format(L"Getting DisplayHandle... failed! ({})\r\n", status);
            continue;
        }
        uint32_t outputId = 0;
        status = Call<GetOutputIdFn>(kGetAssociatedDisplayOutputId, display, &outputId);
        if (status != kOk) {
            output += fmt::format(L"Getting Associate DisplayId... failed! ({})\r\n", status);
            continue;
        }
        ConnectorInfo connectors{};
        connectors.version = kConnectorInfoVersion;
        status = Call<GetConnectorInfoFn>(kGetConnectorInfo, gpu, outputId, &connectors);
        if (status != kOk) {
            output += fmt::format(L"Getting Connector Info... failed! ({})\r\n", status);
            continue;
        }
        // Only a single connector gives a type text. With none or several it stays empty unless
        // the MST topology fills it in below.
        if (connectors.count == 0) {
            output += L"No connector  ";
        } else if (connectors.count == 1) {
            scanTypeText_ = ConnectorTypeName(connectors.connectors[0].type);
            output += scanTypeText_ + L"  ";
        } else {
            output += fmt::format(L"Num of Connector = {}\r\n", connectors.count);
            const uint32_t shown = std::min<uint32_t>(connectors.count, 4);
            for (uint32_t k = 0; k < shown; ++k) {
                output += fmt::format(L"         {}: {}\r\n", k,
                                      ConnectorTypeName(connectors.connectors[k].type));
            }
        }

        DisplayPortInfo dp{};
        dp.version = kDisplayPortInfoVersion;
        status = Call<GetDisplayPortInfoFn>(kGetDisplayPortInfo, display, outputId, &dp);
        if (status != kOk) {
            output += fmt::format(L"... getting DP Info failed! ({})\r\n", status);
            continue;
        }
        if ((dp.flags & kIsDisplayPort) == 0) {
            output += L"... not DP\r\n";
            continue;
        }
        // For an MST root the node type from the topology replaces the connector's name as the
        // type text.
        if ((entry.flags & kDisplayMstRoot) != 0) {
            output += L"[MST Root-Node]  ";
            if (!ReadTopology(entry.displayId, output)) continue;
        }

        // Set before ProbeChip because AUX requests take their handle and display id from
        // currentDevice_.
        currentDevice_.displayHandle = display;
        currentDevice_.displayId = entry.displayId;
        const GfxStatus probe =
            ProbeChip(ProbeTarget(), error_, clock_, kNvidiaProbe, probeMode_, ddcAddress);
        if (probe == GFX_OK) {
            // A copy is stored, since currentDevice_ is overwritten by the next candidate.
            auto found = std::make_shared<Device>();
            *found = currentDevice_;
            // Only the first hit sets the text, which keeps it matched to deviceList_.front(), the
            // device selected at the end.
            if (deviceList_.empty()) selectedTypeText_ = scanTypeText_;
            deviceList_.push_back(std::move(found));
            output += L"... OK\r\n";
            continue;
        }
        scanTypeText_.clear();
        if (probe == GFX_DRIVER_ERROR) {
            output += fmt::format(L"... gfx failed! ({})\r\n", error_.errorCode);
        } else if (probeMode_ == PROBE_DDC) {
            output += fmt::format(L"... {} (DDC addr: 0x{:X})\r\n", error_.errorText, ddcAddress);
        } else {
            output += fmt::format(L"... {}\r\n", error_.errorText);
        }
    }
    if (deviceList_.empty()) {
        output += L"     ==> No available port!\r\n";
        return GFX_NOT_FOUND;
    }
    // Later displays, including ones that failed the probe, have overwritten currentDevice_, so
    // the first hit is put back.
    currentDevice_ = *deviceList_.front();
    return GFX_OK;
}

// Returns 0 when the reply is done, 1 when it failed, 2 when it was still deferred at the last
// send, or the NVAPI status itself if the call did not go through. A reply status outside the
// three cases counts as done. The request is also the answer: read data comes back in its data
// field.
Status GfxLibNvidia::SendNvAuxRequest(AuxRequest& request) {
    for (int send = 1;; ++send) {
        const Status status = Call<DpAuxChannelFn>(kDpAuxChannel, currentDevice_.displayHandle,
                                                   &request, uint32_t{sizeof request});
        if (status != kOk) return status;
        switch (request.replyStatus) {
            case kReplyDone:
                return 0;
            case kReplyFailed:
                return 1;
            case kReplyDeferred:
                // Checked before the pause, so the third deferral returns at once instead of
                // waiting another 5 ms for nothing.
                if (send == kMaxAuxSends) return 2;
                DelayUs(clock_, kAfterDeferralUs);
                break;
            default:
                return 0;
        }
    }
}

// Fills in what is the same for all pieces of a transfer; everything else starts at zero, and the
// caller sets command, address and length.
AuxRequest GfxLibNvidia::NewRequest() const {
    AuxRequest request{};
    request.version = kAuxRequestVersion;
    request.displayId = currentDevice_.displayId;
    std::memcpy(request.nodeAddress, currentDevice_.nodeAddress, sizeof request.nodeAddress);
    return request;
}

// The direction follows from which pointer is set: from for a write, into for a read. A write with
// null data therefore looks like a read without a destination and is refused as GFX_BAD_ARGUMENT.
GfxStatus GfxLibNvidia::NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into,
                                       int32_t length) {
    const bool write = from != nullptr;
    if ((write ? from : into) == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    error_.Clear();
    AuxRequest request = NewRequest();
    request.command = write ? kAuxNativeWrite : kAuxNativeRead;
    return ForEachAuxPiece(
        address, write ? static_cast<const void*>(from) : into, length,
        [&](uint32_t a, int32_t offset, int32_t size) {
            request.address = a;
            // The field holds the size less one: a 16-byte piece is sent as 15, a single byte as
            // 0.
            request.length = static_cast<uint32_t>(size - 1);
            // The request is reused, so bytes of the previous piece are wiped before a shorter one
            // is filled in.
            std::memset(request.data, 0, sizeof request.data);
            if (write) std::memcpy(request.data, from + offset, size_t(size));
            DelayUs(clock_, auxDelay);
            const Status result = SendNvAuxRequest(request);
            if (result != 0) {
                RecordGfxError(error_, result,
                               write ? L"NativeAuxWrite... failed!" : L"NativeAuxRead... failed!");
                return GFX_DRIVER_ERROR;
            }
            // Copied only after the piece succeeded: on a failure the caller's buffer keeps the
            // earlier pieces, and the failed one's part is untouched.
            if (!write) std::memcpy(into + offset, request.data, size_t(size));
            return GFX_OK;
        });
}

GfxStatus GfxLibNvidia::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    return NativeTransfer(address, nullptr, buffer, length);
}

GfxStatus GfxLibNvidia::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    return NativeTransfer(address, data, nullptr, length);
}

GfxStatus GfxLibNvidia::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    if (data == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    error_.Clear();
    AuxRequest request = NewRequest();
    request.address = ddcAddress;
    // The start address is 0 and the callback ignores it, because the I2C address stays the same
    // for all pieces; only the data offset moves.
    return ForEachAuxPiece(0, data, length, [&](uint32_t, int32_t offset, int32_t size) {
        // The last piece needs its own command to end the I2C transaction. With 16-byte pieces, 20
        // bytes go as 16 with "more" (16 < 20), then 4 with "last" (20 = 20).
        request.command = offset + size < length ? kAuxI2cWriteMore : kAuxI2cWriteLast;
        request.length = static_cast<uint32_t>(size - 1);
        std::memset(request.data, 0, sizeof request.data);
        std::memcpy(request.data, data + offset, static_cast<size_t>(size));
        DelayUs(clock_, kDdcWritePieceDelayUs);
        const Status result = SendNvAuxRequest(request);
        if (result != 0) {
            RecordGfxError(error_, result, L"DdcAuxWrite... failed!");
            return GFX_DRIVER_ERROR;
        }
        return GFX_OK;
    });
}

// Reads the two header bytes first, since the second one tells how long the message is, then the
// body in pieces. reply and length are not written until the whole message has arrived, so an
// error leaves both as they were.
GfxStatus GfxLibNvidia::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    error_.Clear();
    AuxRequest request = NewRequest();
    request.address = ddcAddress;
    request.command = kAuxI2cReadMore;
    // Again the size less one: this asks for two bytes.
    request.length = 1;
    const Status header = SendNvAuxRequest(request);
    if (header != 0) {
        error_.errorCode = header;
        error_.errorText = header == kNoImplementation ? L"NVAPI not implemented!"
                                                       : L"Reading 2 length-bytes failed";
        return GFX_DRIVER_ERROR;
    }
    const uint8_t b0 = request.data[0];
    const uint8_t b1 = request.data[1];
    // The length includes the two header bytes, as the loop below reads n - 2 more; a result of 1
    // or 2 therefore means there is no body to read.
    const int n = DdcMessageLength(b1);
    if (n <= 0) {
        error_.errorText = fmt::format(L"Reply size ({}) not correct!", n);
        return GFX_BAD_REPLY;
    }
    // The first byte of a reply has to repeat the address that was asked.
    if (b0 != ddcAddress) {
        error_.errorText = fmt::format(L"Reply format not correct! (data[0] = 0x{:X})", b0);
        return GFX_BAD_REPLY;
    }
    std::vector<uint8_t> message{b0, b1};
    message.reserve(static_cast<size_t>(n) + 1);
    DelayUs(clock_, kAfterReplyHeaderUs);
    for (int remaining = n - 2; remaining > 0;) {
        const int piece = std::min(remaining, kAuxPieceSize);
        // Reduced before the command is chosen, so that 0 marks the final piece. With 16-byte
        // pieces and n = 40, the 38 body bytes go as 16 and 16 with "more" and 6 with "last".
        remaining -= piece;
        request.command = remaining == 0 ? kAuxI2cReadLast : kAuxI2cReadMore;
        request.length = static_cast<uint32_t>(piece - 1);
        std::memset(request.data, 0, sizeof request.data);
        DelayUs(clock_, auxDelay);
        const Status result = SendNvAuxRequest(request);
        if (result != 0) {
            RecordGfxError(error_, result, L"DdcAuxRead... failed!");
            return GFX_DRIVER_ERROR;
        }
        message.insert(message.end(), request.data, request.data + piece);
    }
    CopyDdcReply(message, reply, length, GetMaxReplySize());
    return GFX_OK;
}

}  // namespace sorv
