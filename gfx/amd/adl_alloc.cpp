#include <cstdlib>

#include "gfx/amd/adl.h"

namespace sorv::adl {

void* AdlAlloc(int32_t size) {
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}

void AdlFree(void* block) {
    std::free(block);
}

}  // namespace sorv::adl
