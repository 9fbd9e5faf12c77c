#include "gfx/linux/gfx_lib_linux.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gfx/adapter_selection.h"
#include "gfx/aux_pieces.h"
#include "gfx/chip_probe.h"
#include "gfx/ddc_reply.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

// The kernel retries deferrals itself; the probe waits as Intel's does.
constexpr ProbeTraits kLinuxProbe = kIntelProbe;

struct ErrnoName {
    int error;
    const wchar_t* name;
};
constexpr ErrnoName kErrnoNames[] = {
    {EPERM, L"EPERM"},         {ENOENT, L"ENOENT"},       {EIO, L"EIO"},
    {ENXIO, L"ENXIO"},         {EAGAIN, L"EAGAIN"},       {EACCES, L"EACCES"},
    {EBUSY, L"EBUSY"},         {ENODEV, L"ENODEV"},       {EINVAL, L"EINVAL"},
    {ETIMEDOUT, L"ETIMEDOUT"}, {EREMOTEIO, L"EREMOTEIO"},
};

// "EIO: Input/output error"
std::wstring ErrnoText(int error) {
    std::wstring text = FromUtf8(std::strerror(error));
    for (const ErrnoName& e : kErrnoNames) {
        if (e.error == error) return std::wstring(e.name) + L": " + text;
    }
    return fmt::format(L"errno {}: {}", error, text);
}

// The number after a prefix ("drm_dp_aux3" -> 3), or -1.
int NumberAfter(const std::string& text, const std::string& prefix) {
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || n > 100000) return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

GfxLibLinux::GfxLibLinux(Clock& clock, linuxdrm::KernelIo& kernel)
    : clock_(clock), kernel_(kernel) {}

GfxLibLinux::~GfxLibLinux() {
    ClosePort();
}

GfxStatus GfxLibLinux::Fail(int error, const std::wstring& what) {
    std::wstring text = what + L" (" + ErrnoText(error) + L")";
    if (error == EACCES) {
        text +=
            L": give your user the DP AUX and I2C devices with the udev rule "
            L"(README, Linux) or run as root";
    }
    RecordGfxError(error_, error, text);
    return GFX_DRIVER_ERROR;
}

std::string GfxLibLinux::DpConnectorType(const std::string& name) {
    // card<C>-<TYPE>-<K>
    const size_t first = name.find('-');
    const size_t last = name.rfind('-');
    if (first == std::string::npos || last <= first) return "";
    const std::string card = name.substr(0, first);
    const std::string index = name.substr(last + 1);
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!card.starts_with("card") || !digits(card.substr(4)) || !digits(index)) return "";
    const std::string type = name.substr(first + 1, last - first - 1);
    return type == "DP" || type == "eDP" ? type : "";
}

std::vector<GfxLibLinux::Connector> GfxLibLinux::FindConnectors() {
    std::vector<Connector> found;
    std::vector<std::string> names;
    if (kernel_.List(linuxdrm::kDrmClass, names) != 0) return found;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string type = DpConnectorType(name);
        if (type.empty()) continue;
        Connector c{name, FromUtf8(type)};
        const std::string dir = std::string(linuxdrm::kDrmClass) + "/" + name;
        std::string status;
        c.connected = kernel_.ReadText(dir + "/status", status) == 0 && Trim(status) == "connected";
        std::vector<std::string> entries;
        kernel_.List(dir, entries);
        for (const std::string& entry : entries) {
            if (const int aux = NumberAfter(entry, "drm_dp_aux"); aux >= 0) c.aux = aux;
            if (const int i2c = NumberAfter(entry, "i2c-"); i2c >= 0) c.i2c = i2c;
        }
        std::string link;
        if (c.i2c < 0 && kernel_.ReadLink(dir + "/ddc", link) == 0) {
            c.i2c = NumberAfter(link.substr(link.rfind('/') + 1), "i2c-");
        }
        found.push_back(c);
    }
    return found;
}

std::vector<uint32_t> GfxLibLinux::PortIds() {
    std::vector<uint32_t> ids;
    for (const Connector& c : FindConnectors()) {
        if (c.aux >= 0) ids.push_back(PortOfAux(c.aux));
    }
    return ids;
}

GfxStatus GfxLibLinux::Init() {
    vendorName = L"Linux";
    adapterName = L"DRM";
    error_.Clear();
    std::vector<std::string> names;
    if (const int e = kernel_.List(linuxdrm::kDrmClass, names); e != 0) {
        return Fail(e, L"No DP AUX device: no DRM graphics driver (/sys/class/drm cannot be read)");
    }
    const int e = kernel_.List(linuxdrm::kAuxClass, names);
    if (e != 0 || names.empty()) {
        return Fail(e != 0 ? e : ENODEV,
                    L"No DP AUX device (/dev/drm_dp_aux*): the kernel has no DP AUX character "
                    L"devices (CONFIG_DRM_DISPLAY_DP_AUX_CHARDEV, before Linux 6.1 "
                    L"CONFIG_DRM_DP_AUX_CHARDEV)");
    }
    initialised_ = true;
    return selected_ ? OpenPort(current_) : GFX_OK;
}

void GfxLibLinux::Uninit() {
    ClosePort();
    initialised_ = false;
}

void GfxLibLinux::ClosePort() {
    for (int* h : {&auxHandle_, &i2cHandle_}) {
        if (*h >= 0) kernel_.Close(*h);
        *h = -1;
    }
}

GfxStatus GfxLibLinux::OpenPort(const Connector& c) {
    ClosePort();
    const std::string aux = "/dev/drm_dp_aux" + std::to_string(c.aux);
    const int handle = kernel_.Open(aux);
    if (handle < 0) return Fail(-handle, L"Opening " + FromUtf8(aux) + L" failed!");
    auxHandle_ = handle;
    if (c.i2c >= 0) {
        const std::string i2c = "/dev/i2c-" + std::to_string(c.i2c);
        const int h = kernel_.Open(i2c);
        if (h < 0) {
            ClosePort();
            return Fail(-h, L"Opening " + FromUtf8(i2c) + L" failed!");
        }
        i2cHandle_ = h;
    }
    return GFX_OK;
}

void GfxLibLinux::SetPort(uint32_t portId) {
    for (const Connector& c : FindConnectors()) {
        if (c.aux >= 0 && PortOfAux(c.aux) == portId) {
            current_ = c;
            selected_ = true;
            if (initialised_) OpenPort(c);
        }
    }
}

GfxStatus GfxLibLinux::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                 std::wstring& output) {
    error_.Clear();
    output.clear();
    const uint32_t wanted = portSetting != nullptr ? *portSetting : 0;
    const std::vector<Connector> connectors = FindConnectors();
    bool named = false;
    for (const Connector& c : connectors) {
        if (!wantedConnector_.empty() ? c.name != wantedConnector_
                                      : wanted != 0 && (c.aux < 0 || PortOfAux(c.aux) != wanted))
            continue;
        named = true;
        output += fmt::format(L"     {} [{}] ", FromUtf8(c.name), c.type);
        output += c.aux >= 0 ? fmt::format(L"port {} (aux {})", PortOfAux(c.aux), c.aux)
                             : std::wstring(L"no AUX device");
        output += c.i2c >= 0 ? fmt::format(L", i2c-{}", c.i2c) : std::wstring(L", no I2C adapter");
        if (!c.connected) {
            output += L" ... not connected!\r\n";
            continue;
        }
        if (c.aux < 0 || (mode == PROBE_DDC && c.i2c < 0)) {
            output += L" ... N/A\r\n";
            continue;
        }
        error_.Clear();
        GfxStatus status = OpenPort(c);
        if (status == GFX_OK) {
            status = ProbeChip(ProbeTarget(), error_, clock_, kLinuxProbe, mode, ddcAddress);
        }
        if (status == GFX_OK) {
            output += L" ... OK\r\n";
            current_ = c;
            selected_ = true;
            portType = c.type;
            portStatus.clear();
            if (portSetting != nullptr) *portSetting = PortOfAux(c.aux);
            return GFX_OK;
        }
        // A probe that failed without a text of its own still says how.
        output += L" ... " +
                  (error_.errorText.empty()
                       ? fmt::format(L"No valid reply (status {})", static_cast<int>(status))
                       : error_.errorText) +
                  L"\r\n";
        ClosePort();
    }
    if (connectors.empty()) {
        output += L"     No DP or eDP connector\r\n";
    } else if (!named && !wantedConnector_.empty()) {
        output += fmt::format(L"     ==> Connector {} is invalid!\r\n", FromUtf8(wantedConnector_));
    } else if (!named) {
        output += fmt::format(L"     ==> User setting ({}) is invalid!\r\n", wanted);
    }
    if (selected_ && initialised_) OpenPort(current_);
    return GFX_NOT_FOUND;
}

GfxStatus GfxLibLinux::Transfer(bool write, uint32_t address, uint8_t* data, int32_t length) {
    const wchar_t* operation = write ? L"NativeAuxWrite" : L"NativeAuxRead";
    if (!initialised_ || auxHandle_ < 0) {
        return Fail(ENODEV, fmt::format(L"{}... failed! No port open", operation));
    }
    return ForEachAuxPiece(address, data, length, [&](uint32_t a, int32_t offset, int32_t size) {
        // The kernel may move fewer bytes than asked: the rest follows.
        uint32_t done = 0;
        while (done < static_cast<uint32_t>(size)) {
            uint8_t* at = data + offset + done;
            const uint32_t left = static_cast<uint32_t>(size) - done;
            const long n = write ? kernel_.PWrite(auxHandle_, at, left, a + done)
                                 : kernel_.PRead(auxHandle_, at, left, a + done);
            if (n <= 0) {
                return Fail(n < 0 ? static_cast<int>(-n) : EIO,
                            fmt::format(L"{} at 0x{:05X}... failed!", operation, a + done));
            }
            done += static_cast<uint32_t>(n);
        }
        return GFX_OK;
    });
}

GfxStatus GfxLibLinux::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    return Transfer(false, address, buffer, length);
}

GfxStatus GfxLibLinux::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    // The kernel only reads from it.
    return Transfer(true, address, const_cast<uint8_t*>(data), length);
}

GfxStatus GfxLibLinux::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0 || length > 0xFFFF) return GFX_BAD_ARGUMENT;
    if (i2cHandle_ < 0) return Fail(ENODEV, L"DdcAuxWrite... failed! No I2C adapter");
    std::vector<uint8_t> copy(data, data + length);
    linuxdrm::I2cMessage m{static_cast<uint16_t>(ddcAddress >> 1), false, copy.data(),
                           static_cast<uint16_t>(length)};
    const int e = kernel_.I2cTransfer(i2cHandle_, &m, 1);
    return e == 0 ? GFX_OK : Fail(-e, L"DdcAuxWrite... failed!");
}

GfxStatus GfxLibLinux::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    if (i2cHandle_ < 0) return Fail(ENODEV, L"DdcAuxRead... failed! No I2C adapter");
    const uint16_t size = GetMaxReplySize();
    linuxdrm::I2cMessage m{static_cast<uint16_t>(ddcAddress >> 1), true, reply, size};
    if (const int e = kernel_.I2cTransfer(i2cHandle_, &m, 1); e != 0) {
        return Fail(-e, L"DdcAuxRead... failed!");
    }
    // I2C has no reply length: the message's own length byte gives it, and
    // one that cannot be a message's is a bad reply, as on every path. The
    // reply starts with the address of the device that sent it.
    const int n = DdcMessageLength(reply[1]);
    if (n <= 0 || n > static_cast<int>(size) || reply[0] != ddcAddress) return GFX_BAD_REPLY;
    *length = n;
    return GFX_OK;
}

}  // namespace sorv
