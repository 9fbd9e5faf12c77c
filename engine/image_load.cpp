#include "engine/isp_engine.h"
#include "images/image_check.h"

namespace sorv {
namespace {

constexpr int32_t kNoMemory = GFX_BAD_REPLY;

// Keeps an accepted image; records why there is none otherwise. Bytes that
// are no reader's (copy) get a buffer of their own.
bool Keep(IspEngine& engine, const ImageVerdict& verdict, std::span<const uint8_t> bytes,
          const ImageBytes* shared, const wchar_t* noMemoryText, ImageBytes& image) {
    if (!verdict.ok) {
        engine.RecordError(verdict.code, verdict.text);
        return false;
    }
    if (shared != nullptr) {
        image = *shared;
        return true;
    }
    try {
        image = ImageBytes::Copy(bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        engine.RecordError(kNoMemory, noMemoryText);
        return false;
    }
    return true;
}

constexpr wchar_t kNoDriverMemory[] = L"Failed to allocate buffer for ISP driver!";
constexpr wchar_t kNoFwMemory[] = L"Failed to allocate buffer for F/W BIN!";

}  // namespace

bool IspEngine::LoadDriver(std::span<const uint8_t> bytes, const ImageBytes* shared) {
    ClearLastError();
    ispDriverImage.clear();
    ispDriverPayloadLength = 0;
    const ImageVerdict verdict = CheckDriverImage(bytes);
    if (!Keep(*this, verdict, bytes, shared, kNoDriverMemory, ispDriverImage)) return false;
    ispDriverPayloadLength = static_cast<uint16_t>(verdict.payloadLength);
    return true;
}

bool IspEngine::LoadFw(std::span<const uint8_t> bytes, const ImageBytes* shared,
                       FwImageInfo& info) {
    ClearLastError();
    info = FwImageInfo{};
    fwImage.clear();
    fwPayloadLength = 0;
    const ImageVerdict verdict = CheckFwImage(bytes);
    if (!Keep(*this, verdict, bytes, shared, kNoFwMemory, fwImage)) return false;
    fwPayloadLength = verdict.payloadLength;
    info.type = FW_IMAGE_VALID;
    info.fwVersion = verdict.fwVersion;
    return true;
}

bool IspEngine::LoadIspDriverImage(const uint8_t* bytes, uint32_t size) {
    return LoadDriver({bytes, size}, nullptr);
}

bool IspEngine::LoadFwImage(const uint8_t* bytes, uint32_t size, FwImageInfo& info) {
    return LoadFw({bytes, size}, nullptr, info);
}

bool IspEngine::LoadIspDriverImage(ImageBytes image) {
    return LoadDriver(image.Span(), &image);
}

bool IspEngine::LoadFwImage(ImageBytes image, FwImageInfo& info) {
    return LoadFw(image.Span(), &image, info);
}

void IspEngine::ReleaseIspDriverImage() {
    ispDriverImage.clear();
    ispDriverPayloadLength = 0;
}

void IspEngine::ReleaseFwImage() {
    fwImage.clear();
    fwPayloadLength = 0;
}

void IspEngine::ReleaseImages() {
    ReleaseIspDriverImage();
    ReleaseFwImage();
}

}  // namespace sorv
