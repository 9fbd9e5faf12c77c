#include "gfx/nvidia/nvapi.h"

namespace sorv::nvapi {
namespace {

// NVIDIA ships NVAPI for Windows only.
class AbsentLibrary final : public Library {
  public:
    Status Load() override { return kLibraryNotFound; }
    QueryInterfaceFn Query() override { return nullptr; }
};

}  // namespace

Library& SystemLibrary() {
    static AbsentLibrary library;
    return library;
}

}  // namespace sorv::nvapi
