/*
 * Takes one update from the refusals through the run and Verify to the record, calling the front
 * end's hooks between steps. Update() sets end_ and verification_ and Record() reads both, so
 * Record() has to come after it; until a run has started, end_ is NotStarted and nothing is
 * recorded.
 */
#include "app/update_run.h"

#include <utility>

namespace sorv {
namespace {

// An unset hook refuses nothing.
bool Refuses(const std::function<bool()>& check) {
    return check && !check();
}

}  // namespace

UpdatePipeline::UpdatePipeline(FrontEnd frontEnd, IspEngine& engine, ChipSession& session,
                               GfxLib* gfx, uint32_t expectedVersion, UpdateHooks hooks)
    : frontEnd_(frontEnd),
      engine_(engine),
      session_(session),
      gfx_(gfx),
      expected_(expectedVersion),
      hooks_(std::move(hooks)) {}

UpdateEnd UpdatePipeline::Update() {
    // Cleared first, so a refused second Update() leaves no earlier end for Record() to write.
    end_ = UpdateEnd::NotStarted;
    verification_ = RunVerification{};
    // The refusals need the chip as identified.
    if (Takes(frontEnd_, PipelineStep::IdentifyBefore) &&
        (Refuses(hooks_.identify) || Refuses(hooks_.packageCheck) || Refuses(hooks_.refusal))) {
        return end_;
    }
    if (Takes(frontEnd_, PipelineStep::LinkCheck) && Refuses(hooks_.linkCheck)) return end_;
    if (Refuses(hooks_.beforeRun)) return end_;

    engine_.ownSteps = EngineStepsOf(frontEnd_);
    const auto run = [this] { return session_.RunIsp(engine_); };
    const bool validated = hooks_.drive ? hooks_.drive(run) : run();
    if (hooks_.ended) hooks_.ended(validated);
    if (!validated) return end_ = UpdateEnd::Failed;
    if (Takes(frontEnd_, PipelineStep::Verify)) {
        verification_ = VerifyRun(engine_, gfx_, expected_);
        if (hooks_.verified) hooks_.verified(verification_);
    }
    // If the front end skips Verify, matches still has its default from RunVerification{}.
    return end_ = verification_.matches ? UpdateEnd::Completed : UpdateEnd::NotVerified;
}

void UpdatePipeline::Record() {
    if (end_ == UpdateEnd::NotStarted || !Takes(frontEnd_, PipelineStep::HistoryRecord)) return;
    // NotVerified counts as validated here, since the run itself succeeded.
    if (hooks_.record) hooks_.record(end_ != UpdateEnd::Failed, verification_);
}

UpdateEnd UpdatePipeline::Run() {
    Update();
    Record();
    return end_;
}

}  // namespace sorv
