#include "gfx/amd/adl.h"

namespace sorv::adl {

// AMD ships ADL for Windows only.
Library& SystemLibrary() {
    static AbsentLibrary library;
    return library;
}

}  // namespace sorv::adl
