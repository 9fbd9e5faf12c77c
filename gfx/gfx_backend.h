#pragma once

#include <cstdint>
#include <string>

#include "gfx/gfx_error.h"
#include "gfx/gfx_lib.h"

namespace sorv {

// What every backend shares: its error state behind the interface's error
// operations, the DDC reply size, and the object its own probe talks through.
class GfxBackend : public GfxLib {
  public:
    uint16_t GetMaxReplySize() override { return kMaxDdcReplySize; }
    void ClearError() override { error_.Clear(); }
    int32_t GetErrorCode() override { return error_.errorCode; }
    std::wstring GetErrorText() override { return error_.errorText; }

  protected:
    GfxBackend() = default;
    ~GfxBackend() = default;

    // The backend itself, or a wrapper over it that watches the traffic.
    GfxLib& ProbeTarget() { return probeVia != nullptr ? *probeVia : *this; }

    GfxErrorState error_;
};

}  // namespace sorv
