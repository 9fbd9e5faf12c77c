#pragma once
// The update's one sequence, for every front end: identify (with a
// package's and the chip's own refusals), the link check, the run, Verify,
// the record. What differs per front end comes in as hooks: how it shows
// messages and progress, the checks that live with the command line, where
// its record goes. The step table says which steps a front end takes.
#include <cstdint>
#include <functional>

#include "app/chip_session.h"
#include "app/run_verify.h"
#include "app/update_pipeline.h"
#include "engine/isp_engine.h"
#include "gfx/gfx_lib.h"

namespace sorv {

struct UpdateHooks {
    // Each check returns false to leave the chip untouched: the update is
    // not started. Unset: nothing to check.
    std::function<bool()> identify;      // reads the chip before anything is written
    std::function<bool()> packageCheck;  // holds the chip to a package's manifest
    std::function<bool()> refusal;       // a driver no file gives, a chip already current
    std::function<bool()> linkCheck;     // a link too poor to carry the update
    std::function<bool()> beforeRun;     // the front end's last word before the run
    // Drives the run it is given (on a worker, with a progress line, ...).
    // Unset: the run in this thread.
    std::function<bool(const std::function<bool()>& run)> drive;
    // The run's end as the front end says it, before Verify reads the chip.
    std::function<void(bool validated)> ended;
    std::function<void(const RunVerification&)> verified;
    std::function<void(bool validated, const RunVerification&)> record;
};

enum class UpdateEnd { NotStarted, Failed, Completed, NotVerified };

class UpdatePipeline {
  public:
    UpdatePipeline(FrontEnd frontEnd, IspEngine& engine, ChipSession& session, GfxLib* gfx,
                   uint32_t expectedVersion, UpdateHooks hooks);

    // Every step up to the record.
    UpdateEnd Update();
    // The record of an update that started; the dialog writes it from its
    // own thread once the end is shown.
    void Record();
    // Both.
    UpdateEnd Run();

    const RunVerification& Verification() const { return verification_; }

  private:
    FrontEnd frontEnd_;
    IspEngine& engine_;
    ChipSession& session_;
    GfxLib* gfx_;
    uint32_t expected_;
    UpdateHooks hooks_;
    UpdateEnd end_ = UpdateEnd::NotStarted;
    RunVerification verification_;
};

}  // namespace sorv
