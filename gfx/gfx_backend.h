#pragma once

#include <cstdint>
#include <string>

#include "gfx/gfx_error.h"
#include "gfx/gfx_lib.h"
#include "gfx/library_turn.h"

namespace sorv {

// What every backend shares: its error state behind the interface's error
// operations, the DDC reply size, and the object its own probe talks through.
class GfxBackend : public GfxLib {
  public:
    uint16_t GetMaxReplySize() override { return kMaxDdcReplySize; }
    void ClearError() override { error_.Clear(); }
    int32_t GetErrorCode() override { return error_.errorCode; }
    std::wstring GetErrorText() override { return error_.errorText; }
    // The process's turn at the backend's driver library, taken around each
    // call into it; none where each chip has a path of its own.
    void TakeTurnsOn(LibraryTurn* turn) { turn_ = turn; }

  protected:
    GfxBackend() = default;
    ~GfxBackend() = default;

    // The backend itself, or a wrapper over it that watches the traffic.
    GfxLib& ProbeTarget() { return probeVia != nullptr ? *probeVia : *this; }

    // One call into the driver library, in the library's turn: only the
    // call, never the backend's own pauses around it.
    template <class Call>
    decltype(auto) InTurn(Call&& call) {
        LibraryTurn::Held held(turn_);
        return call();
    }

    GfxErrorState error_;
    LibraryTurn* turn_ = nullptr;
};

}  // namespace sorv
