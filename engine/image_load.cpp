#include "engine/isp_engine.h"
#include "images/image_check.h"

namespace sorv {
namespace {

constexpr int32_t kNoMemory = GFX_BAD_REPLY;

// The image's bytes, or nothing when no memory can be had for them.
std::optional<std::vector<uint8_t>> CopyOf(const uint8_t* bytes, uint32_t size) {
    std::vector<uint8_t> copy;
    try {
        copy.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return copy;
}

}  // namespace

bool IspEngine::LoadIspDriverImage(const uint8_t* bytes, uint32_t size) {
    ClearLastError();
    ispDriverImage.clear();
    ispDriverPayloadLength = 0;
    const ImageVerdict verdict = CheckDriverImage({bytes, size});
    if (!verdict.ok) {
        RecordError(verdict.code, verdict.text);
        return false;
    }
    auto copy = CopyOf(bytes, size);
    if (!copy) {
        RecordError(kNoMemory, L"Failed to allocate buffer for ISP driver!");
        return false;
    }
    ispDriverImage = std::move(*copy);
    ispDriverPayloadLength = static_cast<uint16_t>(verdict.payloadLength);
    return true;
}

bool IspEngine::LoadFwImage(const uint8_t* bytes, uint32_t size, FwImageInfo& info) {
    ClearLastError();
    info = FwImageInfo{};
    fwImage.clear();
    fwPayloadLength = 0;
    const ImageVerdict verdict = CheckFwImage({bytes, size});
    if (!verdict.ok) {
        RecordError(verdict.code, verdict.text);
        return false;
    }
    auto copy = CopyOf(bytes, size);
    if (!copy) {
        RecordError(kNoMemory, L"Failed to allocate buffer for F/W BIN!");
        return false;
    }
    fwImage = std::move(*copy);
    fwPayloadLength = verdict.payloadLength;
    info.type = FW_IMAGE_VALID;
    info.fwVersion = verdict.fwVersion;
    return true;
}

void IspEngine::ReleaseImages() {
    std::vector<uint8_t>().swap(ispDriverImage);
    ispDriverPayloadLength = 0;
    std::vector<uint8_t>().swap(fwImage);
    fwPayloadLength = 0;
}

}  // namespace sorv
