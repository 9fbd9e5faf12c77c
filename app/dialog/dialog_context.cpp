#include "app/dialog/dialog_context.h"

#include <system_error>

#include "platform/utf8.h"
#include "platform/worker_priority.h"
#include "simknobs/sim_options.h"

namespace sorv {

DialogContext::DialogContext(Clock& clock, std::wstring logPath)
    : log(std::move(logPath)), clock_(clock), virtualClock_(clock.LocalNow()) {
    engine.clock = &clock_;
}

bool DialogContext::StartWorkerThread(std::thread& worker, std::function<void()> body) {
    try {
        worker = std::thread([body = std::move(body)] {
            RaiseThisThreadPriority();
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DialogContext::SetUpBackends(std::wstring& problem) {
    selector_ = settings.vendor;
    simknobs::SimSetup sim;
    bool simulated = false;
    if (!settings.simulatedChip.empty()) {
        std::string error;
        simulated =
            simknobs::ParseSimKnobs(ToUtf8(settings.simulatedChip), sim, error, "SimulatedChip");
        if (!simulated) problem = FromUtf8(error) + L"\r\n";
    }
    // The simulated chip stands behind the named vendor's emulated driver,
    // or, with no vendor named, behind the simulator backend itself.
    if (simulated && selector_ == GFX_AUTO) selector_ = GFX_SIMULATOR;
    Clock& clock = simulated && sim.virtualClock ? static_cast<Clock&>(virtualClock_) : clock_;
    engine.clock = &clock;
    backends_ = std::make_unique<BackendSet>(clock, selector_, simulated ? &sim : nullptr);
}

}  // namespace sorv
