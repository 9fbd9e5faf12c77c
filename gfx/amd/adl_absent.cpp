#include "gfx/amd/adl.h"

namespace sorv::adl {
namespace {

// AMD ships ADL for Windows only.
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

}  // namespace sorv::adl
