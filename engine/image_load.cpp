/*
 * Takes driver and F/W images into the engine and lets them go again. Each load clears the old
 * image, has the new bytes checked, and copies them through Keep, which records an error on
 * refusal. The payload length is set only after the copy succeeded, so a failed load leaves an
 * empty image with length 0.
 */
#include "engine/isp_engine.h"
#include "images/image_check.h"

namespace sorv {
namespace {

constexpr int32_t kNoMemory = GFX_BAD_REPLY;

// Keeps a copy of an accepted image; records why there is none otherwise.
bool Keep(IspEngine& engine, const ImageVerdict& verdict, const uint8_t* bytes, uint32_t size,
          const wchar_t* noMemoryText, std::vector<uint8_t>& image) {
    if (!verdict.ok) {
        engine.RecordError(verdict.code, verdict.text);
        return false;
    }
    try {
        image.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes a recorded error and a false return, like a refused image,
        // instead of an exception for the caller.
        engine.RecordError(kNoMemory, noMemoryText);
        return false;
    }
    return true;
}

}  // namespace

bool IspEngine::LoadIspDriverImage(const uint8_t* bytes, uint32_t size) {
    ClearLastError();
    // Cleared before the check, so a refused driver cannot leave the previous one in place;
    // LoadIspDriver relies on emptiness to notice.
    ispDriverImage.clear();
    ispDriverPayloadLength = 0;
    const ImageVerdict verdict = CheckDriverImage({bytes, size});
    if (!Keep(*this, verdict, bytes, size, L"Failed to allocate buffer for ISP driver!",
              ispDriverImage)) {
        return false;
    }
    ispDriverPayloadLength = static_cast<uint16_t>(verdict.payloadLength);
    return true;
}

bool IspEngine::LoadFwImage(const uint8_t* bytes, uint32_t size, FwImageInfo& info) {
    ClearLastError();
    info = FwImageInfo{};
    fwImage.clear();
    fwPayloadLength = 0;
    const ImageVerdict verdict = CheckFwImage({bytes, size});
    if (!Keep(*this, verdict, bytes, size, L"Failed to allocate buffer for F/W BIN!", fwImage)) {
        return false;
    }
    fwPayloadLength = verdict.payloadLength;
    info.type = FW_IMAGE_VALID;
    info.fwVersion = verdict.fwVersion;
    return true;
}

void IspEngine::ReleaseIspDriverImage() {
    // Swapping with an empty temporary frees the memory, which clear() need not do.
    std::vector<uint8_t>().swap(ispDriverImage);
    ispDriverPayloadLength = 0;
}

void IspEngine::ReleaseFwImage() {
    std::vector<uint8_t>().swap(fwImage);
    fwPayloadLength = 0;
}

void IspEngine::ReleaseImages() {
    ReleaseIspDriverImage();
    ReleaseFwImage();
}

}  // namespace sorv
