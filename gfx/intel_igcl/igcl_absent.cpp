#include "gfx/intel_igcl/igcl.h"

namespace sorv::igcl {
namespace {

// ControlLib.dll exists on Windows only.
class AbsentLibrary final : public Library {
  public:
    bool Load() override { return false; }
    void* Resolve(const char*) override { return nullptr; }
    void Unload() override {}
};

}  // namespace

Library& SystemLibrary() {
    static AbsentLibrary library;
    return library;
}

}  // namespace sorv::igcl
