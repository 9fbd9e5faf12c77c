#include "gfx/intel/cui.h"

namespace sorv::cui {
namespace {

// Intel's COM server exists on Windows only.
class AbsentPlatform final : public Platform {
  public:
    void Initialize() override {}
    void Uninitialize() override {}
    Driver* CreateDriver() override { return nullptr; }
    bool DisplayAdapterAt(uint32_t, DisplayAdapter&) override { return false; }
};

}  // namespace

Platform& SystemPlatform() {
    static AbsentPlatform platform;
    return platform;
}

}  // namespace sorv::cui
