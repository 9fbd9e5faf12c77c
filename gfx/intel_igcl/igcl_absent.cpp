#include "gfx/intel_igcl/igcl.h"

namespace sorv::igcl {

// ControlLib.dll exists on Windows only.
Library& SystemLibrary() {
    static AbsentLibrary library;
    return library;
}

}  // namespace sorv::igcl
