// Fuzzes the F/W BIN check and load with arbitrary file contents.
#include <cstdlib>

#include "engine/isp_engine.h"
#include "images/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sorv::ImageVerdict v = sorv::CheckFwImage({data, size});
    // An accepted image must report a payload that lies within the file and is longer than 524337
    // bytes.
    if (v.ok && (v.payloadLength > size || v.payloadLength <= 524337)) std::abort();
    // The engine outlives each input, so an earlier load must not disturb the results compared
    // below.
    static sorv::IspEngine engine;
    sorv::FwImageInfo info;
    if (engine.LoadFwImage(data, static_cast<uint32_t>(size), info) != v.ok) std::abort();
    if (v.ok && (engine.fwPayloadLength != v.payloadLength || info.fwVersion != v.fwVersion)) {
        std::abort();
    }
    return 0;
}
