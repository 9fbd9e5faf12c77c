/*
 * Allocates and frees ADL's memory blocks on the C heap; a size of zero or less gives nullptr.
 */
#include <cstdlib>
#include <type_traits>

#include "gfx/amd/adl.h"

namespace sorv::adl {

static_assert(std::is_same_v<decltype(&AdlAlloc), AllocFn>);

void* SORV_ADL_CALLBACK AdlAlloc(int32_t size) {
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}

void AdlFree(void* block) {
    std::free(block);
}

}  // namespace sorv::adl
