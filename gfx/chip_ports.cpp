#include "gfx/chip_ports.h"

namespace sorv {

std::vector<uint32_t> FindChipPorts(GfxLib& backend, int32_t mode, uint8_t ddcAddress,
                                    std::wstring& report) {
    auto* lister = dynamic_cast<ChipPortLister*>(&backend);
    const std::vector<uint32_t> ids = lister != nullptr ? lister->PortIds() : std::vector{0u};
    std::vector<uint32_t> found;
    for (const uint32_t id : ids) {
        uint32_t port = id;
        std::wstring lines;
        if (backend.ScanPorts(mode, &port, ddcAddress, lines) == GFX_OK) found.push_back(port);
        report += lines;
    }
    return found;
}

}  // namespace sorv
