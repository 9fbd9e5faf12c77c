/*
 * Loads a named DLL from the system folder alone and looks up its functions; repeated Load calls
 * keep the one handle, so a single Unload ends use of every resolved pointer.
 */
#include "gfx/system_folder_library.h"

#include <windows.h>

namespace sorv {

bool SystemFolderLibrary::Load() {
    if (module_ == nullptr) module_ = LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module_ != nullptr;
}

void* SystemFolderLibrary::Resolve(const char* name) {
    return module_ != nullptr
               ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name))
               : nullptr;
}

void SystemFolderLibrary::Unload() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
    module_ = nullptr;
}

}  // namespace sorv
