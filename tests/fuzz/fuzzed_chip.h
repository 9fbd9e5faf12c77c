#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gfx/gfx_backend.h"

namespace sorv::fuzz {

// A backend whose chip answers with the fuzzer's bytes: each read takes the
// next bytes of the input (its first byte deciding whether the read fails),
// each DDC read a length byte and then that many bytes. Writes go through.
class FuzzedChip final : public GfxBackend {
  public:
    FuzzedChip(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    void SetPort(uint32_t) override {}
    GfxStatus Init() override { return GFX_OK; }
    void Uninit() override {}
    GfxStatus ScanPorts(int32_t, uint32_t*, uint8_t, std::wstring&) override { return GFX_OK; }
    GfxStatus DdcAuxWrite(uint8_t, const uint8_t* data, int32_t length) override {
        return data != nullptr && length > 0 ? GFX_OK : GFX_BAD_ARGUMENT;
    }
    GfxStatus NativeAuxWrite(uint32_t, const uint8_t* data, int32_t length) override {
        return data != nullptr && length > 0 ? GFX_OK : GFX_BAD_ARGUMENT;
    }
    GfxStatus NativeAuxRead(uint32_t, uint8_t* buffer, int32_t length) override {
        if (buffer == nullptr || length <= 0) return GFX_BAD_ARGUMENT;
        if (Next() == 0xFF) return Failed();
        Take(buffer, static_cast<size_t>(length));
        return GFX_OK;
    }
    GfxStatus DdcAuxRead(uint8_t, uint8_t* reply, int32_t* length) override {
        if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
        const uint8_t n = Next();
        if (n == 0xFF) return Failed();
        const size_t got = std::min<size_t>(n, GetMaxReplySize());
        Take(reply, got);
        *length = static_cast<int32_t>(got);
        return GFX_OK;
    }

  private:
    uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    void Take(uint8_t* out, size_t n) {
        const size_t have = std::min(n, size_ - at_);
        std::memcpy(out, data_ + at_, have);
        std::memset(out + have, 0, n - have);
        at_ += have;
    }
    GfxStatus Failed() {
        RecordGfxError(error_, 0x22, L"read failed");
        return GFX_DRIVER_ERROR;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace sorv::fuzz
