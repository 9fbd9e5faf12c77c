#include "gfx/intel_igcl/igcl.h"
#include "gfx/system_folder_library.h"

namespace sorv::igcl {

// The driver installs it; the programs are 64-bit, so is its name.
Library& SystemLibrary() {
    static SystemFolderLibrary library(L"ControlLib.dll");
    return library;
}

}  // namespace sorv::igcl
