#include <fmt/xchar.h>

#include <algorithm>
#include <iterator>

#include "engine/dpcd.h"
#include "engine/isp_engine.h"

namespace sorv {
namespace {

// What the sink mode register shows of an update that was never ended: a
// chip no run is driving shows none of these.
struct UnfinishedState {
    uint8_t sinkMode;
    const wchar_t* text;
    bool erased;
};
constexpr UnfinishedState kUnfinished[] = {
    {dpcd::kSinkCodeLoadingReady, L"code-loading mode", false},
    {dpcd::kSinkDriverRunning, L"ISP driver mode", false},
    {dpcd::kSinkFwUpdate, L"F/W update mode (flash erase under way)", true},
    {dpcd::kSinkErased, L"F/W update mode (flash erased)", true},
    {dpcd::kSinkValidated, L"F/W update mode (payload validated)", false},
};

const UnfinishedState* Find(uint8_t sinkMode) {
    const auto* it = std::find_if(std::begin(kUnfinished), std::end(kUnfinished),
                                  [&](const UnfinishedState& s) { return s.sinkMode == sinkMode; });
    return it == std::end(kUnfinished) ? nullptr : it;
}

constexpr wchar_t kChipInfoFailed[] = L"Failed to read on-board chip info!\r\n";

}  // namespace

const wchar_t* UnfinishedUpdateText(uint8_t sinkMode) {
    const UnfinishedState* s = Find(sinkMode);
    return s == nullptr ? nullptr : s->text;
}

bool UnfinishedUpdateErased(uint8_t sinkMode) {
    const UnfinishedState* s = Find(sinkMode);
    return s != nullptr && s->erased;
}

bool IspEngine::EndUnfinishedUpdate(ChipInfo& info) {
    uint8_t sink = 0;
    if (ReadSinkMode(sink) != GFX_OK) {
        AddMessage(kChipInfoFailed);
        return false;
    }
    const wchar_t* state = UnfinishedUpdateText(sink);
    if (state == nullptr) return true;

    // The chip still waits for a run that is gone; the failure marker is the
    // one request that ends an update in any state.
    AddMessage(fmt::format(L"Sorv left in {} by an earlier run!\r\n", state));
    AddMessage(L"Ending the earlier update... started\r\n");
    if (SignalIspFailure() != GFX_OK) {
        AddMessage(L"Ending the earlier update... failed!\r\n");
        return false;
    }
    Pause(bootDelay);
    if (!ReadChipInfo(info)) {
        AddMessage(kChipInfoFailed);
        return false;
    }
    ClearLastError();
    if (ReadSinkMode(sink) != GFX_OK) {
        AddMessage(kChipInfoFailed);
        return false;
    }
    if (UnfinishedUpdateText(sink) != nullptr) {
        RecordError(GFX_BAD_REPLY, L"Sorv did not leave the earlier update!");
        AddMessage(L"Ending the earlier update... failed!\r\n");
        AddMessage(L"Power-cycle the converter, then run the update again in iROM mode!\r\n");
        return false;
    }
    AddMessage(L"Ending the earlier update... done!\r\n");
    return !Stopped();
}

}  // namespace sorv
