// Fuzzes the ISP driver check and load with arbitrary file contents.
#include <cstdlib>

#include "engine/isp_engine.h"
#include "images/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sorv::ImageVerdict v = sorv::CheckDriverImage({data, size});
    if (v.ok && (v.payloadLength > size || size < 2048 || size > 32768)) std::abort();
    static sorv::IspEngine engine;
    if (engine.LoadIspDriverImage(data, static_cast<uint32_t>(size)) != v.ok) std::abort();
    if (v.ok && engine.ispDriverPayloadLength != v.payloadLength) std::abort();
    return 0;
}
