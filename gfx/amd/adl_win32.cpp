#include <windows.h>

#include "gfx/amd/adl.h"

namespace sorv::adl {
namespace {

// The 64-bit library (the programs are 64-bit only), from the system folder
// only, never the current or program folder.
constexpr const wchar_t* kLibraryNames[] = {L"atiadlxx.dll"};

class Win32Library final : public Library {
  public:
    bool Load() override {
        for (const wchar_t* name : kLibraryNames) {
            if (HMODULE m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
                if (module_ != nullptr) FreeLibrary(module_);
                module_ = m;
                return true;
            }
        }
        return false;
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

}  // namespace sorv::adl
