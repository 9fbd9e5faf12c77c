// A library named like NVIDIA's, planted in a user's folder by the tests:
// if the program ever loaded it, NVAPI would come up as if a GPU were there.
#include <cstdint>

namespace {

int32_t Succeed() {
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) void* nvapi_QueryInterface(uint32_t) {
    return reinterpret_cast<void*>(&Succeed);
}
