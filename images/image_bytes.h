#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sorv {

// An image's bytes, read once and shared, never copied, by whatever sends
// or predicts them: a station of many chips holds one copy of its images.
class ImageBytes {
  public:
    ImageBytes() = default;
    explicit ImageBytes(std::shared_ptr<const std::vector<uint8_t>> bytes)
        : bytes_(std::move(bytes)) {}
    // Bytes that are no file's, copied into a buffer of their own; throws
    // std::bad_alloc as a vector does.
    static ImageBytes Copy(const uint8_t* data, size_t size) {
        return ImageBytes(std::make_shared<const std::vector<uint8_t>>(data, data + size));
    }

    bool empty() const { return size() == 0; }
    size_t size() const { return bytes_ ? bytes_->size() : 0; }
    const uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
    std::span<const uint8_t> Span() const { return {data(), size()}; }
    const std::vector<uint8_t>& Vector() const {
        static const std::vector<uint8_t> none;
        return bytes_ ? *bytes_ : none;
    }
    // How many hold this buffer: what a test counts.
    long Holders() const { return bytes_.use_count(); }
    void clear() { bytes_.reset(); }

  private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace sorv
