/*
 * Connects the dialog's settings to the backends, the clock and the locks. SetUpBackends comes
 * first, since it settles the selector and the emulated flag that name the locks. HoldBackends
 * then covers the scan and stores the holder text, which HoldPort reuses when it opens the session
 * on the chosen port.
 */
#include "app/dialog/dialog_context.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/utf8.h"
#include "platform/worker_priority.h"
#include "simknobs/sim_handle.h"

namespace sorv {

DialogContext::DialogContext(Clock& clock, std::wstring logPath)
    : log(std::move(logPath)), clock_(clock), virtualClock_(clock.LocalNow()) {
    engine.clock = &clock_;
}

bool DialogContext::StartWorkerThread(std::thread& worker, std::function<void()> body) {
    try {
        // Only a failure to create the thread is caught here; body runs on the new thread, outside
        // this try.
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
    simknobs::SimHandle sim;
    bool simulated = false;
    if (!settings.simulatedChip.empty()) {
        std::string error;
        simulated = sim.Parse(ToUtf8(settings.simulatedChip), error, "SimulatedChip");
        if (!simulated) problem = FromUtf8(error) + L"\r\n";
    }
    // The simulated chip stands behind the named vendor's emulated driver,
    // or, with no vendor named, behind the simulator backend itself.
    if (simulated && selector_ == GFX_AUTO) selector_ = GFX_SIMULATOR;
    emulated_ = simulated && selector_ != GFX_SIMULATOR;
    // The engine and the backends must share one clock, so it is chosen once for both. The cast
    // gives both arms the type Clock&.
    Clock& clock = simulated && sim.VirtualClock() ? static_cast<Clock&>(virtualClock_) : clock_;
    engine.clock = &clock;
    backends_ = MakeBackendSet(clock, selector_, simulated ? &sim.Setup() : nullptr);
}

bool DialogContext::HoldBackends(const char* doing, std::wstring& why) {
    locks_.Release();
    holder_ = fmt::format("SorvISP.exe {}, pid {}", doing, CurrentProcessId());
    // A portSetting of 0 names no port, so the scan may touch any of them.
    const bool anyPort = selector_ != GFX_SIMULATOR && settings.portSetting == 0;
    std::string error;
    lockResult_ = locks_.TakeBackends(BackendLocks(selector_, emulated_), anyPort, holder_, error);
    if (lockResult_ == PortLocks::Result::Held) return true;
    why = FromUtf8(error) + L"\r\n";
    return false;
}

bool DialogContext::HoldPort(GfxLib* chosen, uint32_t port, std::wstring& why, ChipAccess access) {
    // The lock is named after the backend that was chosen, which under auto selection differs from
    // selector_.
    const GfxVendor selector = SelectorOf(Candidates(), chosen, selector_);
    std::string error;
    lockResult_ = session_.Open(LockName(selector, emulated_), port, access, holder_, error);
    if (lockResult_ == PortLocks::Result::Held) {
#ifndef _WIN32
        if (selector == GFX_LINUX) session_.KeepGpusAwake(backends_->Kernel());
#endif
        return true;
    }
    // A refused port gives up the backend locks too, so the dialog does not block other runs after
    // a failure.
    locks_.Release();
    why = FromUtf8(error) + L"\r\n";
    return false;
}

}  // namespace sorv
