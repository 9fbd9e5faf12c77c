#include "gfx/chip_ports.h"

#include <fmt/xchar.h>

namespace sorv {

std::vector<uint32_t> FoundPortList::Ports() const {
    std::vector<uint32_t> ports;
    for (const auto& [port, type] : found_)
        ports.push_back(port);
    return ports;
}

bool FoundPortList::Select(uint32_t port, uint32_t& current, std::wstring& type) const {
    for (const auto& [found, foundType] : found_) {
        if (found != port) continue;
        // Both outputs change together and only on a match, so port and type stay a pair.
        current = port;
        type = foundType;
        return true;
    }
    return false;
}

std::vector<uint32_t> FindChipPorts(GfxLib& backend, GfxLib& via, int32_t mode, uint8_t ddcAddress,
                                    std::wstring& report) {
    if (auto* collector = dynamic_cast<ChipPortCollector*>(&backend)) {
        collector->CollectAllPorts(true);
        uint32_t port = 0;
        const GfxStatus status = via.ScanPorts(mode, &port, ddcAddress, report);
        return status == GFX_OK ? collector->FoundPorts() : std::vector<uint32_t>{};
    }
    auto* lister = dynamic_cast<ChipPortLister*>(&backend);
    const std::vector<uint32_t> ids = lister != nullptr ? lister->PortIds() : std::vector{0u};
    std::vector<uint32_t> found;
    for (const uint32_t id : ids) {
        uint32_t port = id;
        std::wstring lines;
        const bool ok = via.ScanPorts(mode, &port, ddcAddress, lines) == GFX_OK;
        // A listed port is the one asked: a scan held to another port (a
        // Linux connector given) found that one, which its own turn shows.
        if (ok && lister != nullptr && port != id) continue;
        if (ok) found.push_back(port);
        report += lines;
    }
    return found;
}

bool ScanChipPort(GfxLib& backend, GfxLib& via, uint32_t port, int32_t mode, uint8_t ddcAddress,
                  std::wstring& report) {
    auto* collector = dynamic_cast<ChipPortCollector*>(&backend);
    if (collector != nullptr) collector->CollectAllPorts(true);
    uint32_t found = port;
    if (via.ScanPorts(mode, &found, ddcAddress, report) != GFX_OK) return false;
    // The scan may settle elsewhere: asked for port 2 it can return 1, and then only a collector
    // that also found 2 can move there.
    return found == port || (collector != nullptr && collector->UseFoundPort(port));
}

std::wstring UnfoundPortLine(uint32_t portSetting) {
    return portSetting != 0
               ? fmt::format(L"     ==> User setting (0x{:04X}) is invalid!\r\n", portSetting)
               : std::wstring(L"     ==> No available port!\r\n");
}

}  // namespace sorv
