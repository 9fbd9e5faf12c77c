/*
 * Reaches display ports through the Intel driver's COM interface. A transfer builds one Request
 * for the current port, fills it piece by piece and hands each piece to Send, which chooses the
 * driver call and repeats deferred ones. ScanPorts tries the driver's display devices first and
 * the LS-PCON ports after them; each probe moves currentPort_, which a successful scan leaves at
 * the chosen port. Init has to succeed before either, since without a driver Send returns -1 and
 * no device is listed. The first non-zero error code sticks, so transfers zero it before they
 * start.
 */
#include "gfx/intel/gfx_lib_intel.h"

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

using namespace cui;

constexpr int32_t kNoDriver = -1;
// Non-zero on purpose: a call that fails without writing its status word then returns 2 instead of
// passing for a success.
constexpr uint32_t kStatusPreset = 2;
constexpr int kMaxSends = 6;  // a first try and five repeats
// Five pauses fit between six tries, so a standard request that stays deferred waits 25 ms in
// total.
constexpr uint16_t kDeferWaitUs = 5000;
constexpr uint32_t kFirstLsPconPort = 12;
constexpr uint32_t kLastLsPconPort = 15;

bool IsLsPconPort(uint32_t port) {
    return port >= kFirstLsPconPort && port <= kLastLsPconPort;
}

// Display types worth probing: external flat panel, HDMI, DisplayPort.
bool IsProbed(uint32_t type) {
    return type == 3 || type == 5 || type == 7;
}

struct CodeName {
    uint16_t code;
    const wchar_t* name;
};
constexpr CodeName kCodeNames[] = {
    {0, L""},
    {1, L"registration error"},
    {2, L"invalid event handle"},
    {3, L"invalid event mask"},
    {4, L"corrupt buffer"},
    {5, L"unsupported GUID"},
    {6, L"get configuration error"},
    {7, L"deregistration error"},
    {8, L"invalid monitor ID"},
    {9, L"invliad config flag"},
    {10, L"set configration error"},
    {37, L"I_CUI_Failure"},
    {54, L"invalid operation type"},
    {67, L"invalid AUX device"},
    {68, L"invalid AUX address"},
    {69, L"invalid AUX data size"},
    {70, L"AUX defer"},
    {71, L"AUX timeout"},
    {72, L"AUX incomplete write"},
    {80, L"unsupported version"},
};

}  // namespace

std::wstring PortTypeText(uint32_t type) {
    switch (type) {
        case 0:
            return L"NULL";
        case 1:
            return L"CRT";
        case 2:
            return L"Local FP";
        case 3:
            return L"External FP";
        case 4:
            return L"TV";
        case 5:
            return L"HDMI";
        case 7:
            return L"DP";
        default:
            return L"Unknown";
    }
}

// Only the low 16 bits are looked up. A COM result of 0x80004005 matches no entry and gives "Err
// code: 0x4005", and -1 gives "Err code: 0xFFFF"; code 0 gives an empty text.
std::wstring CuiErrorText(int32_t code) {
    const auto low = static_cast<uint16_t>(static_cast<uint32_t>(code) & 0xFFFF);
    for (const CodeName& c : kCodeNames) {
        if (c.code == low) return c.name;
    }
    return fmt::format(L"Err code: 0x{:04X}", low);
}

// Clears the data as well, so bytes to write go in after this call, and bytes read have to be
// taken out before the next one. The port stays as NewRequest set it.
void GfxLibIntel::Request::Set(uint32_t command, uint32_t length, uint32_t address) {
    if (isLsPcon) {
        lsPcon.command = command;
        lsPcon.length = length;
        lsPcon.address = address;
    } else {
        standard.command = command;
        standard.length = length;
        standard.address = address;
    }
    std::memset(Data(), 0, 16);
}

uint8_t* GfxLibIntel::Request::Data() {
    return isLsPcon ? lsPcon.data : standard.data;
}

GfxLibIntel::GfxLibIntel(Clock& clock, Platform& platform) : clock_(clock), platform_(platform) {
    error_.codeNamer = &CuiErrorText;
}

GfxLibIntel::~GfxLibIntel() {
    if (driver_ != nullptr) driver_->Release();
}

GfxStatus GfxLibIntel::Init() {
    vendorName = L"Intel";
    platform_.Initialize();
    // One driver is held at a time, so a repeated Init lets go of the old one before asking for
    // another.
    if (driver_ != nullptr) driver_->Release();
    driver_ = platform_.CreateDriver();
    if (driver_ == nullptr) {
        RecordGfxError(error_, kNoDriver, L"Gfx init failed!");
        return GFX_DRIVER_ERROR;
    }
    return GFX_OK;
}

void GfxLibIntel::Uninit() {
    if (driver_ == nullptr) return;
    // The interface has to be released while COM is still up. Setting the pointer to null then
    // keeps the destructor from releasing it again and makes later sends return -1.
    driver_->Release();
    driver_ = nullptr;
    platform_.Uninitialize();
}

// The block kind and port are fixed here, so a request built before currentPort_ changes still
// goes to the old port.
GfxLibIntel::Request GfxLibIntel::NewRequest() const {
    Request r;
    r.isLsPcon = IsLsPconPort(currentPort_);
    r.standard.port = currentPort_;
    r.lsPcon.port = currentPort_;
    return r;
}

// Returns 0 for success, a positive driver status word, or a negative value: a COM failure, or -1
// without a driver. A non-zero status takes precedence over the COM result.
int32_t GfxLibIntel::Send(Request& r) {
    if (driver_ == nullptr) return kNoDriver;
    const Guid& id = r.isLsPcon ? kLsPconBlockId : kStandardBlockId;
    const uint32_t size = r.isLsPcon ? sizeof r.lsPcon : sizeof r.standard;
    void* block = r.isLsPcon ? static_cast<void*>(&r.lsPcon) : &r.standard;
    const uint32_t command = r.isLsPcon ? r.lsPcon.command : r.standard.command;
    for (int send = 1;; ++send) {
        // Preset again for each try, so that a 70 from the previous one cannot be mistaken for a
        // new deferral.
        uint32_t status = kStatusPreset;
        const HResult hr = InTurn([&] {
            return IsWrite(command) ? driver_->WriteBlock(id, size, block, &status)
                                    : driver_->ReadBlock(id, size, block, &status);
        });
        if (status == 0) return hr >= 0 ? 0 : hr;  // a failed call is never a success
        if (status != kStatusAuxDefer) return static_cast<int32_t>(status);
        // Deferred: LS-PCON requests go again at once, standard ones after a
        // pause; both give up after the sixth try.
        if (send == kMaxSends) return static_cast<int32_t>(kStatusAuxDefer);
        if (!r.isLsPcon) DelayUs(clock_, kDeferWaitUs);
    }
}

void GfxLibIntel::RecordFailure(int32_t result, const wchar_t* name, const wchar_t* what) {
    const bool lsPcon = IsLsPconPort(currentPort_);
    RecordGfxError(error_, result,
                   fmt::format(L"{}{}: {}", name, lsPcon ? L" (LS-PCON)" : L"", what));
}

// An empty write is a bad argument, while a negative length sends nothing and counts as done.
GfxStatus GfxLibIntel::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    if (data == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    if (length < 0) return GFX_OK;
    // Zeroing the code is enough to let the next failure be recorded; the old text stays until
    // then.
    error_.errorCode = 0;
    Request r = NewRequest();
    return ForEachAuxPiece(0, data, length, [&](uint32_t, int32_t offset, int32_t size) {
        // Every piece but the last is marked as having more to follow, which keeps the pieces one
        // I2C message. Cut at 16 bytes, a 20-byte message goes out as 16 with command 4, then 4
        // with command 0.
        const bool more = offset + size < length;
        r.Set(more ? kI2cWriteMore : kI2cWriteLast, static_cast<uint32_t>(size), ddcAddress);
        std::memcpy(r.Data(), data + offset, static_cast<size_t>(size));
        if (const int32_t result = Send(r); result != 0) {
            RecordFailure(result, L"DDC-AUX-Write", L"failed!");
            return GFX_DRIVER_ERROR;
        }
        return GFX_OK;
    });
}

// Reads two header bytes first, works out the message's full size from the second, then fetches
// the rest. The reply buffer has to hold GetMaxReplySize() bytes, because *length is only written,
// never read as a capacity.
GfxStatus GfxLibIntel::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    error_.errorCode = 0;
    Request r = NewRequest();
    r.Set(kI2cReadMore, 2, ddcAddress);
    if (const int32_t result = Send(r); result != 0) {
        RecordFailure(result, L"DDC-AUX-Read", L"Reading len bytes failed!");
        return GFX_DRIVER_ERROR;
    }
    const uint8_t b0 = r.Data()[0];
    const uint8_t b1 = r.Data()[1];
    const int size = DdcMessageLength(b1);
    // The first byte has to repeat the DDC address. A bad header records no error, so the code
    // stays 0 and only the returned status tells.
    if (size > GetMaxReplySize() || size <= 0 || b0 != ddcAddress) return GFX_BAD_REPLY;
    std::vector<uint8_t> message{b0, b1};
    // The size includes the two header bytes already read. Cut at 16, a 21-byte message leaves 19:
    // 16 with command 5, then 3 with command 1. The pieces gather in a separate vector, so a
    // failure halfway leaves the caller's buffer untouched.
    for (int remaining = size - 2; remaining > 0;) {
        const int piece = std::min(remaining, kAuxPieceSize);
        remaining -= piece;
        r.Set(remaining > 0 ? kI2cReadMore : kI2cReadLast, static_cast<uint32_t>(piece),
              ddcAddress);
        if (const int32_t result = Send(r); result != 0) {
            RecordFailure(result, L"DDC-AUX-Read", L"Reading data failed!");
            return GFX_DRIVER_ERROR;
        }
        message.insert(message.end(), r.Data(), r.Data() + piece);
    }
    const size_t held = std::min<size_t>(message.size(), GetMaxReplySize());
    std::memcpy(reply, message.data(), held);
    *length = static_cast<int32_t>(message.size());
    return GFX_OK;
}

// A non-null source means a write. A write called with null data therefore looks like a read into
// a null buffer and ends as a bad argument as well.
GfxStatus GfxLibIntel::NativeTransfer(uint32_t address, const uint8_t* from, uint8_t* into,
                                      int32_t length) {
    const bool write = from != nullptr;
    const void* buffer = write ? static_cast<const void*>(from) : into;
    if (buffer == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    if (length < 0) return GFX_OK;
    error_.errorCode = 0;
    Request r = NewRequest();
    return ForEachAuxPiece(address, buffer, length, [&](uint32_t a, int32_t offset, int32_t size) {
        // Uses the piece's own address, unlike a DDC write, which sends every piece to the same
        // one.
        r.Set(write ? kNativeWrite : kNativeRead, static_cast<uint32_t>(size), a);
        if (write) std::memcpy(r.Data(), from + offset, static_cast<size_t>(size));
        if (const int32_t result = Send(r); result != 0) {
            RecordFailure(result, write ? L"Native-AUX-Write" : L"Native-AUX-Read", L"failed!");
            return GFX_DRIVER_ERROR;
        }
        // Copied only after a successful send, so a failed piece leaves its part of the caller's
        // buffer as it was.
        if (!write) std::memcpy(into + offset, r.Data(), static_cast<size_t>(size));
        return GFX_OK;
    });
}

GfxStatus GfxLibIntel::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    return NativeTransfer(address, nullptr, buffer, length);
}

GfxStatus GfxLibIntel::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    return NativeTransfer(address, data, nullptr, length);
}

// Leaves currentPort_ on the probed port; the scans have to set it back once they are done.
GfxStatus GfxLibIntel::Probe(uint32_t port, uint8_t ddcAddress) {
    currentPort_ = port;
    return ProbeChip(ProbeTarget(), error_, clock_, kIntelProbe, probeMode_, ddcAddress);
}

// Probes every attached device of a suitable type, even after a hit, so the output lists them all.
// The result is that of the device matching *setting, or not found when none does. If *setting is
// 0, the first device that answers is stored there: when 0x1000 fails and 0x1001 succeeds, it
// becomes 0x1001 and the result is OK.
GfxStatus GfxLibIntel::QueryDisplayPorts(uint32_t* setting, uint8_t ddcAddress,
                                         std::wstring& output, std::wstring& portTypeText,
                                         std::wstring& adapterText) {
    GfxStatus result = GFX_NOT_FOUND;
    DisplayAdapter adapter;
    for (uint32_t a = 0; platform_.DisplayAdapterAt(a, adapter); ++a) {
        uint32_t uid = 0, type = 0, flags = 0;
        const auto device = [&](uint32_t d) {
            return InTurn(
                [&] { return driver_->EnumDevices(adapter.deviceName, d, &uid, &type, &flags); });
        };
        for (uint32_t d = 0; driver_ != nullptr && device(d) == 0; ++d) {
            adapterText = adapter.deviceString;
            const std::wstring typeText = PortTypeText(type);
            output += fmt::format(L"     Device GUID: 0x{:X} [{}]... ", uid, typeText);
            GfxStatus outcome = GFX_NOT_FOUND;
            if ((flags & kDeviceAttached) == 0) {
                output += L"not attached!\r\n";
            } else if (!IsProbed(type)) {
                output += L"N/A\r\n";
            } else {
                outcome = Probe(uid, ddcAddress);
                if (outcome == GFX_OK) {
                    output += L"OK\r\n";
                    found_.Add(uid, typeText);
                    if (*setting == 0) *setting = uid;
                } else if (outcome == GFX_DRIVER_ERROR) {
                    output += fmt::format(L"Gfx error! ({})\r\n", CuiErrorText(error_.errorCode));
                } else if (probeMode_ == PROBE_DDC) {
                    output += fmt::format(L"Query error by DDC Addr 0x{:02X}\r\n", ddcAddress);
                } else {
                    output += fmt::format(L"Query error! ({})\r\n", error_.errorText);
                }
            }
            // Compared after the probe because the probe may just have stored this uid as the
            // setting.
            if (uid == *setting) {
                portTypeText = typeText;
                result = outcome;
            }
        }
    }
    currentPort_ = *setting;
    return result;
}

// Without a list to fill, the search ends at the first chip; with one, it goes on through the
// candidates and appends each hit. A non-zero setting is the only candidate.
GfxStatus GfxLibIntel::QueryLsPconPorts(uint32_t* setting, uint8_t ddcAddress, std::wstring& output,
                                        std::vector<uint32_t>* found) {
    std::vector<uint32_t> candidates;
    if (*setting == 0) {
        for (uint32_t id = kFirstLsPconPort; id <= kLastLsPconPort; ++id)
            candidates.push_back(id);
    } else {
        candidates.push_back(*setting);
    }
    GfxStatus outcome = GFX_NOT_FOUND;
    for (const uint32_t id : candidates) {
        output += fmt::format(L"     Device ID: 0x{:02X}: ", id);
        outcome = Probe(id, ddcAddress);
        if (outcome == GFX_OK) {
            output += L"OK\r\n";
            if (*setting == 0) *setting = id;
            if (found == nullptr) return GFX_OK;
            found->push_back(id);
            continue;
        }
        // The driver refuses the block kind itself, not this port, so trying further ports is
        // pointless. Chips already collected still make the search a success.
        if (outcome == GFX_DRIVER_ERROR && error_.errorCode == kStatusUnsupportedGuid) {
            output += L"Not Supported!\r\n";
            return found != nullptr && !found->empty() ? GFX_OK : GFX_DRIVER_ERROR;
        }
        if (outcome == GFX_DRIVER_ERROR) {
            output += fmt::format(L"Gfx Error! ({})\r\n", CuiErrorText(error_.errorCode));
        } else if (probeMode_ == PROBE_DDC) {
            output += fmt::format(L"Query Error! ({}) by DDC Addr (0x{:02X})\r\n",
                                  static_cast<int32_t>(outcome), ddcAddress);
        } else {
            output += fmt::format(L"Query error! ({})\r\n", error_.errorText);
        }
    }
    // The outcome belongs to the last candidate, so a chip on port 12 followed by silence on 15
    // would look like a failure if the list were not checked.
    return found != nullptr && !found->empty() ? GFX_OK : outcome;
}

GfxStatus GfxLibIntel::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                 std::wstring& output) {
    probeMode_ = mode;
    output.clear();
    ClearError();
    found_.Clear();
    uint32_t none = 0;
    // A null setting is treated as a search for any port; the port found then shows only in the
    // object's own state.
    uint32_t* setting = portSetting != nullptr ? portSetting : &none;

    // Taken before the first pass, which may fill in the setting and make a search for any port
    // look like one for a given port.
    const bool anyPort = *setting == 0;
    std::wstring typeText;
    std::wstring adapterText;
    GfxStatus result = QueryDisplayPorts(setting, ddcAddress, output, typeText, adapterText);
    adapterName = adapterText;
    std::vector<uint32_t> lsPconFound;
    std::vector<uint32_t>* collect = collectAll_ && anyPort ? &lsPconFound : nullptr;
    if (result == GFX_OK) {
        portType = typeText;
        portStatus.clear();
        if (collect != nullptr) {
            // The chips behind LS-PCON ports too; the port found stays.
            uint32_t first = 0;
            std::wstring lsPcon;
            // The result is ignored: the display port already found decides the scan. A separate
            // variable takes the first LS-PCON port so that the setting is not changed.
            QueryLsPconPorts(&first, ddcAddress, lsPcon, collect);
            output += lsPcon;
            for (const uint32_t id : lsPconFound)
                found_.Add(id, L"LS-PCON");
            // The LS-PCON probes moved the current port and may have recorded errors; both are put
            // right so that a successful scan ends on its port with no error held.
            currentPort_ = *setting;
            ClearError();
        }
        return GFX_OK;
    }
    // A given display uid that failed, such as 0x1001, is not looked for here, whereas a setting
    // of 13 is.
    if (anyPort || IsLsPconPort(*setting)) {
        std::wstring lsPcon;
        result = QueryLsPconPorts(setting, ddcAddress, lsPcon, collect);
        output += lsPcon;
        if (result == GFX_OK) {
            portType = L"LS-PCON";
            // Display devices that answered while a given LS-PCON port was sought are dropped, so
            // the list holds LS-PCON ports only. Without collecting, the list is still empty and
            // gets the one port found.
            found_.Clear();
            if (collect == nullptr) lsPconFound.push_back(*setting);
            for (const uint32_t id : lsPconFound)
                found_.Add(id, portType);
            currentPort_ = *setting;
            portStatus.clear();
            return GFX_OK;
        }
    }
    output += UnfoundPortLine(*setting);
    return result;
}

}  // namespace sorv
