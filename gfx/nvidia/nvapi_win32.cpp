#include <windows.h>

#include "gfx/nvidia/nvapi.h"

namespace sorv::nvapi {
namespace {

// The programs are 64-bit only, so is the library they load.
constexpr wchar_t kLibraryName[] = L"nvapi64.dll";

// The driver installs NVAPI into the system folder; it is loaded from there
// only, never from the current or the program's folder.
class Win32Library final : public Library {
  public:
    Status Load() override {
        if (query_ != nullptr) return kOk;
        if (module_ == nullptr) {
            module_ = LoadLibraryExW(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        if (module_ == nullptr) return kLibraryNotFound;
        query_ = reinterpret_cast<QueryInterfaceFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "nvapi_QueryInterface")));
        return query_ != nullptr ? kOk : kLibraryNotFound;
    }
    QueryInterfaceFn Query() override { return query_; }

  private:
    HMODULE module_ = nullptr;  // kept until exit, as NVAPI expects
    QueryInterfaceFn query_ = nullptr;
};

}  // namespace

Library& SystemLibrary() {
    static Win32Library library;
    return library;
}

}  // namespace sorv::nvapi
