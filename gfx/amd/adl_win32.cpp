#include "gfx/amd/adl.h"
#include "gfx/system_folder_library.h"

namespace sorv::adl {

// The 64-bit library (the programs are 64-bit only).
Library& SystemLibrary() {
    static SystemFolderLibrary library(L"atiadlxx.dll");
    return library;
}

}  // namespace sorv::adl
