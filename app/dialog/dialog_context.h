#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/backend_set.h"
#include "app/chip_session.h"
#include "app/log_file.h"
#include "app/port_locks.h"
#include "app/settings.h"
#include "engine/isp_engine.h"
#include "platform/virtual_clock.h"

namespace sorv {

// What the dialog works with: settings, engine, log, the backends. The
// program has one; tests make their own.
class DialogContext {
  public:
    // The clock of the engine and the backends (the real one in the program).
    explicit DialogContext(Clock& clock, std::wstring logPath = kLogFileName);

    // Reads the settings and hands the engine its values; the program's
    // Config.ini by default.
    std::function<bool(Settings&, IspEngine&, std::wstring&)> loadSettings = LoadSettings;

    // The backends the settings name; a simulated chip setting that cannot be
    // used leaves the real ones and says why in problem.
    void SetUpBackends(std::wstring& problem);
    std::vector<GfxCandidate>& Candidates() { return backends_->Candidates(); }
    // The selector of the adapter selection: the settings' vendor, or the
    // simulator when a simulated chip stands in for auto selection.
    GfxVendor Selector() const { return selector_; }

    // Starts the run's worker thread at above-normal priority; false when
    // it could not be created.
    std::function<bool(std::thread& worker, std::function<void()> body)> startWorker =
        StartWorkerThread;
    static bool StartWorkerThread(std::thread& worker, std::function<void()> body);

    // The locks sorvisp takes, so the dialog and a command-line run never
    // both reach one chip: the backends as a scan holds them (alone unless
    // the settings name a port), then the port the chip is on. doing names
    // the dialog's step for another program's refusal; why says who holds
    // what on false.
    bool HoldBackends(const char* doing, std::wstring& why);
    // Opens the chip's session: alone for a request to the chip (Start, Get
    // FW Version), shared for the scan's reads.
    bool HoldPort(GfxLib* chosen, uint32_t port, std::wstring& why,
                  ChipAccess access = ChipAccess::Write);
    // The last refusal was a lock file that could not be used, not another
    // run holding it.
    bool LockFailed() const { return lockResult_ == PortLocks::Result::Failed; }
    void ReleaseLocks() {
        session_.Close();
        locks_.Release();
    }
    // The chip's session while the dialog holds it.
    ChipSession& Session() { return session_; }

    Settings settings;
    IspEngine engine;
    LogFile log;
    GfxLib* activeGfx = nullptr;

  private:
    Clock& clock_;
    VirtualClock virtualClock_;
    std::unique_ptr<BackendSet> backends_;
    GfxVendor selector_ = GFX_AUTO;
    bool emulated_ = false;  // a simulated chip behind a vendor's emulated driver
    PortLocks locks_;
    ChipSession session_;
    PortLocks::Result lockResult_ = PortLocks::Result::Held;
    std::string holder_;
};

}  // namespace sorv
