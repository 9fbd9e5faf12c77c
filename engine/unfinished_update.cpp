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

}  // namespace

const wchar_t* UnfinishedUpdateText(uint8_t sinkMode) {
    const UnfinishedState* s = Find(sinkMode);
    return s == nullptr ? nullptr : s->text;
}

bool UnfinishedUpdateErased(uint8_t sinkMode) {
    const UnfinishedState* s = Find(sinkMode);
    return s != nullptr && s->erased;
}

// A look ahead of the run, never a step it can fail on: whatever this finds
// or fails to do, the run goes on with its own sequence, which may complete.
bool IspEngine::EndUnfinishedUpdate(ChipInfo& info) {
    const ToleratedStep step = BeginToleratedStep();
    uint8_t sink = 0;
    if (!LookAtSinkMode(sink)) return !Stopped();
    const wchar_t* state = UnfinishedUpdateText(sink);
    if (state == nullptr) return true;

    AddMessage(fmt::format(L"Sorv left in {} by an earlier run!\r\n", state));
    AddMessage(L"Ending the earlier update... started\r\n");
    // A validated update ends as the run itself would end it; any other
    // with the failure marker, the one request taken in every state.
    const GfxStatus ended = sink == dpcd::kSinkValidated
                                ? WriteSinkMode(dpcd::kSinkEndUpdate, false)
                                : SignalIspFailure();
    if (ended != GFX_OK) {
        AddMessage(L"Ending the earlier update... failed!\r\n");
        ForgetToleratedFailure(step);
        unfinishedKept_ = true;
        return !Stopped();
    }
    Pause(bootDelay);
    // The run goes on from its own identification when the chip is not
    // read again: the step adds no point where a run can fail.
    ChipInfo again;
    if (!ReadChipInfo(again)) {
        AddMessage(
            L"Ending the earlier update... Sorv was not read again after its restart; "
            L"going on.\r\n");
        ForgetToleratedFailure(step);
        unfinishedKept_ = true;
        return !Stopped();
    }
    info = again;
    ForgetToleratedFailure(step);
    if (!LookAtSinkMode(sink)) {
        AddMessage(L"Ending the earlier update... its sink mode was not read again; going on.\r\n");
        unfinishedKept_ = true;
        return !Stopped();
    }
    if (UnfinishedUpdateText(sink) != nullptr) {
        // Whether a chip that keeps the state takes the run's requests is
        // the chip's own business: the run tries, and says more if it fails.
        AddMessage(L"Ending the earlier update... Sorv still shows it; going on.\r\n");
        unfinishedKept_ = true;
        return !Stopped();
    }
    AddMessage(L"Ending the earlier update... done!\r\n");
    return !Stopped();
}

bool IspEngine::LookAtSinkMode(uint8_t& sink) {
    const ToleratedStep step = BeginToleratedStep();
    if (ReadSinkMode(sink) == GFX_OK) return true;
    AddMessage(L"Reading the sink mode register before the run failed; going on.\r\n");
    ForgetToleratedFailure(step);
    return false;
}

}  // namespace sorv
