#include <windows.h>

#include "gfx/intel_igcl/igcl.h"

namespace sorv::igcl {
namespace {

// The driver installs the library into the system folder; it is loaded from
// there only, never from the current or the program's folder. The programs
// are 64-bit, so is its name.
constexpr wchar_t kLibraryName[] = L"ControlLib.dll";

class Win32Library final : public Library {
  public:
    bool Load() override {
        if (module_ == nullptr) {
            module_ = LoadLibraryExW(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        return module_ != nullptr;
    }
    void* Resolve(const char* name) override {
        return module_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(module_, name))
                                  : nullptr;
    }
    void Unload() override {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = nullptr;
    }

  private:
    HMODULE module_ = nullptr;
};

}  // namespace

Library& SystemLibrary() {
    static Win32Library library;
    return library;
}

}  // namespace sorv::igcl
