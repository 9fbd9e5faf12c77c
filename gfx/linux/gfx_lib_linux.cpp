#include "gfx/linux/gfx_lib_linux.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "gfx/adapter_selection.h"
#include "gfx/aux_pieces.h"
#include "gfx/chip_probe.h"
#include "gfx/ddc_reply.h"
#include "platform/clock.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

// The kernel retries deferrals itself; the probe waits as Intel's does.
constexpr ProbeTraits kLinuxProbe = kIntelProbe;

// A hot-plug line that drops mid-run may come back: how long the run waits
// for it, asking again this often. That a chip whose line came back kept
// its state is a guess (sim/chip_states.md): one that lost power answers
// from its boot state, and the run's next status read fails it, with the
// failure signal.
constexpr int64_t kLineBackMs = 2000;
constexpr uint16_t kLineAskMs = 100;

// The DPCD address space: 20 bits. The kernel's node does not refuse more,
// and i915 would send only the low 20 bits: another register.
constexpr uint32_t kDpcdEnd = 0x100000;

constexpr char kI2cBus[] = "/sys/bus/i2c/devices";
// SINK_COUNT: bit 7 and bits 5-0 (DP_GET_SINK_COUNT).
constexpr uint32_t kSinkCount = 0x00200;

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

using linuxdrm::TrimmedLine;

}  // namespace

GfxLibLinux::GfxLibLinux(Clock& clock, linuxdrm::KernelIo& kernel)
    : clock_(clock), kernel_(kernel), awake_(kernel) {}

GfxLibLinux::~GfxLibLinux() {
    ClosePort();
}

GfxStatus GfxLibLinux::Fail(int error, const std::wstring& what, bool fromKernel) {
    std::wstring text = what + L" (" + linuxdrm::ErrnoText(error) + L")";
    if (!fromKernel) {
        RecordGfxError(error_, error, text);
        return GFX_DRIVER_ERROR;
    }
    linuxdrm::DriverSeen seen = Seen();
    if (!current_.card.empty()) seen.connector = current_.name;
    // A GPU that suspended itself is the cause, whatever the driver made of it.
    if (error == EIO || error == EBUSY) {
        for (const linuxdrm::GpuPower& p : linuxdrm::ReadGpuPower(kernel_))
            seen.suspended = seen.suspended || (p.card == seen.card && p.status == "suspended");
    }
    if (const std::wstring hint = linuxdrm::ErrnoHint(error, seen, answered_); !hint.empty())
        text += L": " + hint;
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
        const std::string dir = std::string(linuxdrm::kDrmClass) + "/" + name;
        std::string status;
        Connector c{
            name, FromUtf8(type),
            kernel_.ReadText(dir + "/status", status) == 0 ? TrimmedLine(status) : "unknown"};
        c.card = name.substr(0, name.find('-'));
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
    AddAuxOnlyPorts(found);
    return found;
}

// An AUX device outside every connector folder: its "device" link or, for
// nouveau from 6.7 on, its name ("DP-1") still says whose it is; otherwise
// it is a port of its own. Its I2C adapter bears the AUX channel's name.
void GfxLibLinux::AddAuxOnlyPorts(std::vector<Connector>& found) {
    std::vector<std::string> devices;
    if (kernel_.List(linuxdrm::kAuxClass, devices) != 0) return;
    std::sort(devices.begin(), devices.end(), [](const std::string& a, const std::string& b) {
        return NumberAfter(a, "drm_dp_aux") < NumberAfter(b, "drm_dp_aux");
    });
    std::vector<std::pair<std::string, int>> adapters;  // name, number
    std::vector<std::string> buses;
    kernel_.List(kI2cBus, buses);
    for (const std::string& bus : buses) {
        std::string name;
        if (const int n = NumberAfter(bus, "i2c-");
            n >= 0 && kernel_.ReadText(std::string(kI2cBus) + "/" + bus + "/name", name) == 0)
            adapters.emplace_back(TrimmedLine(name), n);
    }
    for (const std::string& device : devices) {
        const int aux = NumberAfter(device, "drm_dp_aux");
        if (aux < 0 || std::ranges::any_of(found, [&](const Connector& c) { return c.aux == aux; }))
            continue;
        const std::string dir = std::string(linuxdrm::kAuxClass) + "/" + device;
        std::string auxName, parent;
        kernel_.ReadText(dir + "/name", auxName);
        auxName = TrimmedLine(auxName);
        kernel_.ReadLink(dir + "/device", parent);
        parent = parent.substr(parent.rfind('/') + 1);
        // The parent link names the connector; a name matches one connector
        // only when no other card has one of that name.
        Connector* owner = nullptr;
        int candidates = 0;
        for (Connector& c : found) {
            if (c.aux >= 0 || c.status.empty()) continue;
            if (!parent.empty() && c.name == parent) {
                owner = &c;
                candidates = 1;
                break;
            }
            if (!auxName.empty() && c.name.substr(c.name.find('-') + 1) == auxName) {
                owner = &c;
                ++candidates;
            }
        }
        if (candidates != 1) owner = nullptr;
        if (owner == nullptr) {
            found.push_back({device, L"DP", "", aux, -1});
            owner = &found.back();
        }
        owner->aux = aux;
        int adapter = -1, matches = 0;
        for (const auto& [name, n] : adapters) {
            if (name == auxName) adapter = n, ++matches;
        }
        if (owner->i2c < 0 && matches == 1) owner->i2c = adapter;
    }
}

std::vector<uint32_t> GfxLibLinux::PortIds() {
    std::vector<uint32_t> ids;
    for (const Connector& c : FindConnectors()) {
        if (c.aux >= 0) ids.push_back(PortOfAux(c.aux));
    }
    return ids;
}

std::string GfxLibLinux::PortName(uint32_t port) {
    for (const Connector& c : FindConnectors()) {
        if (c.aux >= 0 && PortOfAux(c.aux) == port) return c.name;
    }
    return {};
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
                    L"devices (CONFIG_DRM_DISPLAY_DP_AUX_CHARDEV, on Linux 6.1 and before "
                    L"CONFIG_DRM_DP_AUX_CHARDEV)");
    }
    initialised_ = true;
    awake_.Hold();
    noticesShown_ = false;
    return selected_ ? OpenPort(current_) : GFX_OK;
}

void GfxLibLinux::Uninit() {
    ClosePort();
    awake_.Release();
    initialised_ = false;
}

// The driver of the open port's card; an AUX device no connector claims
// belongs to the machine's first card.
const linuxdrm::DriverSeen& GfxLibLinux::Seen() {
    std::string card = current_.card;
    if (card.empty()) {
        std::vector<std::string> names;
        kernel_.List(linuxdrm::kDrmClass, names);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (n.starts_with("card") && n.find('-') == std::string::npos) {
                card = n;
                break;
            }
        }
    }
    if (!seen_ || seen_->card != card) seen_ = linuxdrm::SeeDriver(kernel_, card);
    return *seen_;
}

GfxStatus GfxLibLinux::OpenDdc(const wchar_t* operation) {
    if (i2cHandle_ >= 0) return GFX_OK;
    if (auxHandle_ < 0) return Fail(ENODEV, fmt::format(L"{}... failed! No port open", operation));
    if (current_.i2c < 0) {
        return Fail(ENODEV, fmt::format(L"{}... failed! {} has no I2C adapter", operation,
                                        FromUtf8(current_.name)));
    }
    // Only the DDC probe needs the I2C device, and Debian loads i2c-dev on
    // nobody's behalf: the AUX node alone serves everything else.
    const std::string i2c = "/dev/i2c-" + std::to_string(current_.i2c);
    const int h = kernel_.Open(i2c);
    if (h == -ENOENT) {
        return Fail(ENOENT, L"Opening " + FromUtf8(i2c) +
                                L" failed! The DDC probe needs the i2c-dev module: sudo modprobe "
                                L"i2c-dev (the Debian package loads it at boot), or probe the "
                                L"branch ID instead");
    }
    if (h < 0) return Fail(-h, L"Opening " + FromUtf8(i2c) + L" failed!");
    i2cHandle_ = h;
    return GFX_OK;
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
    current_ = c;
    answered_ = false;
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
    risks_.clear();
    // What keeping the GPUs awake found, once after each Init.
    if (!noticesShown_) {
        for (const std::string& notice : awake_.Notices())
            output += L"     Warning: " + FromUtf8(notice) + L"\r\n";
        noticesShown_ = true;
    }
    const uint32_t wanted = portSetting != nullptr ? *portSetting : 0;
    const std::vector<Connector> connectors = FindConnectors();
    const auto isWanted = [&](const Connector& c) {
        return !wantedConnector_.empty()
                   ? c.name == wantedConnector_
                   : wanted == 0 || (c.aux >= 0 && PortOfAux(c.aux) == wanted);
    };
    const std::map<int, long> silent = SilentPorts(connectors, isWanted);
    bool named = false;
    for (const Connector& c : connectors) {
        if (!isWanted(c)) continue;
        named = true;
        // The status is the driver's last detect: a converter with nothing on
        // its output reads "disconnected" and still answers, so it is shown
        // and every port is asked.
        output += fmt::format(L"     {} [{}] {}, ", FromUtf8(c.name), c.type,
                              c.status.empty() ? L"no connector" : FromUtf8(c.status));
        output += c.aux >= 0 ? fmt::format(L"port {} (aux {})", PortOfAux(c.aux), c.aux)
                             : std::wstring(L"no AUX device");
        output += c.i2c >= 0 ? fmt::format(L", i2c-{}", c.i2c) : std::wstring(L", no I2C adapter");
        if (c.aux < 0 || (mode == PROBE_DDC && c.i2c < 0)) {
            output += L" ... N/A\r\n";
            continue;
        }
        error_.Clear();
        GfxStatus status = OpenPort(c);
        if (const auto s = silent.find(c.aux); status == GFX_OK && s != silent.end()) {
            status = Fail(static_cast<int>(-s->second), L"NativeAuxRead at 0x00000... failed!");
        } else if (status == GFX_OK) {
            status = ProbeChip(ProbeTarget(), error_, clock_, kLinuxProbe, mode, ddcAddress);
        }
        if (status != GFX_OK && !c.status.empty() && c.status != "connected" &&
            !error_.errorText.empty()) {
            error_.errorText += fmt::format(
                L" (the connector is {}: nothing on the converter's "
                L"output, or no converter)",
                FromUtf8(c.status));
        }
        if (status == GFX_OK) {
            output += L" ... OK\r\n";
            if (const std::wstring risk = RiskOfNoSink(c); !risk.empty()) {
                output += L"     Warning: " + risk + L"\r\n";
                risks_.push_back(FromUtf8(c.name) + L": " + risk);
            }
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
    if (!connectors.empty() && !named) {
        // Names and numbers move with hotplug: say what this machine has now.
        std::wstring here;
        for (const Connector& c : connectors) {
            here +=
                (here.empty() ? L"" : L", ") + FromUtf8(c.name) +
                (c.aux >= 0 ? fmt::format(L" (port {})", PortOfAux(c.aux)) : L" (no AUX device)");
        }
        output += L"     The ports here: " + here + L"\r\n";
    }
    if (selected_ && initialised_) OpenPort(current_);
    return GFX_NOT_FOUND;
}

// Ports whose connector is not "connected" may have their hot-plug line
// down, and i915 on 6.1 then takes 0.64 s for each access: one read of
// DPCD_REV each, all at once, finds those that do not answer, so a scan
// over many dead ports costs about one such read. Their errno, by AUX
// device; a port that answers is probed as any other.
std::map<int, long> GfxLibLinux::SilentPorts(
    const std::vector<Connector>& connectors,
    const std::function<bool(const Connector&)>& isWanted) {
    std::vector<int> auxes;
    for (const Connector& c : connectors) {
        if (isWanted(c) && c.aux >= 0 && c.status != "connected") auxes.push_back(c.aux);
    }
    std::map<int, long> silent;
    if (auxes.size() < 2) return silent;
    std::vector<long> results(auxes.size(), 0);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < auxes.size(); ++i) {
        readers.emplace_back([this, &results, &auxes, i] {
            const int h = kernel_.Open("/dev/drm_dp_aux" + std::to_string(auxes[i]));
            if (h < 0) return;  // the probe's own open says why
            uint8_t rev = 0;
            results[i] = kernel_.PRead(h, &rev, 1, 0);
            kernel_.Close(h);
        });
    }
    for (std::thread& t : readers)
        t.join();
    for (size_t i = 0; i < auxes.size(); ++i) {
        if (results[i] < 0) silent[auxes[i]] = results[i];
    }
    return silent;
}

// On a driver that closes the channel when a detect finds no sink, a chip
// reporting none can lose its channel at its own restart mid-update.
std::wstring GfxLibLinux::RiskOfNoSink(const Connector& c) {
    linuxdrm::DriverSeen seen = Seen();
    if (!seen.ClosesChannelWithoutSink() || auxHandle_ < 0) return {};
    seen.connector = c.card.empty() ? "" : c.name;
    uint8_t count = 0;
    if (kernel_.PRead(auxHandle_, &count, 1, kSinkCount) != 1) return {};
    return linuxdrm::RiskOfNoSink(static_cast<uint8_t>(((count & 0x80) >> 1) | (count & 0x3F)),
                                  seen);
}

GfxStatus GfxLibLinux::Transfer(bool write, uint32_t address, uint8_t* data, int32_t length) {
    const wchar_t* operation = write ? L"NativeAuxWrite" : L"NativeAuxRead";
    if (!initialised_ || auxHandle_ < 0) {
        return Fail(ENODEV, fmt::format(L"{}... failed! No port open", operation));
    }
    if (address >= kDpcdEnd || static_cast<uint32_t>(std::max(length, 0)) > kDpcdEnd - address) {
        return Fail(EINVAL,
                    fmt::format(L"{} at 0x{:X}... refused: DPCD addresses end at 0xFFFFF",
                                operation, address),
                    false);
    }
    return ForEachAuxPiece(address, data, length, [&](uint32_t a, int32_t offset, int32_t size) {
        // The kernel may move fewer bytes than asked: the rest follows.
        uint32_t done = 0;
        while (done < static_cast<uint32_t>(size)) {
            uint8_t* at = data + offset + done;
            const uint32_t left = static_cast<uint32_t>(size) - done;
            long n = write ? kernel_.PWrite(auxHandle_, at, left, a + done)
                           : kernel_.PRead(auxHandle_, at, left, a + done);
            if (n < 0 && answered_ && linuxdrm::MeansLineDown(static_cast<int>(-n), Seen())) {
                n = AfterLineBack(write, at, left, a + done, n);
            }
            if (n <= 0) {
                return Fail(n < 0 ? static_cast<int>(-n) : EIO,
                            fmt::format(L"{} at 0x{:05X}... failed!", operation, a + done));
            }
            done += static_cast<uint32_t>(n);
        }
        answered_ = true;
        return GFX_OK;
    });
}

// The line dropped mid-run: the same piece again until it goes or the wait
// is over. The driver refused it without sending (ENXIO), or no sink heard
// it; either way the chip did not take it twice.
long GfxLibLinux::AfterLineBack(bool write, uint8_t* data, uint32_t length, uint32_t address,
                                long failed) {
    const int64_t start = clock_.CounterNow();
    long n = failed;
    while (n < 0 && linuxdrm::MeansLineDown(static_cast<int>(-n), Seen()) &&
           (clock_.CounterNow() - start) * 1000 / clock_.CounterFrequency() < kLineBackMs) {
        clock_.Sleep(kLineAskMs);
        n = write ? kernel_.PWrite(auxHandle_, data, length, address)
                  : kernel_.PRead(auxHandle_, data, length, address);
    }
    return n;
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
    if (const GfxStatus s = OpenDdc(L"DdcAuxWrite"); s != GFX_OK) return s;
    std::vector<uint8_t> copy(data, data + length);
    linuxdrm::I2cMessage m{static_cast<uint16_t>(ddcAddress >> 1), false, copy.data(),
                           static_cast<uint16_t>(length)};
    const int e = kernel_.I2cTransfer(i2cHandle_, &m, 1);
    return e == 0 ? GFX_OK : Fail(-e, L"DdcAuxWrite... failed!");
}

GfxStatus GfxLibLinux::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    if (const GfxStatus s = OpenDdc(L"DdcAuxRead"); s != GFX_OK) return s;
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
