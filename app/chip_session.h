#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/port_locks.h"
#include "engine/isp_engine.h"
#include "gfx/gfx_lib.h"
#ifndef _WIN32
#include "gfx/linux/gpu_power.h"
#endif

namespace sorv {

// What a front end does with a chip, and so which lock its port needs.
enum class ChipAccess {
    Read,   // reads alone: other readers may share the chip
    Write,  // any request to the chip, the CMDB request's included: alone
};

// The one way both programs reach a chip. It holds the system-wide lock of
// the port actually driven for its whole length, keeps the GPUs awake where
// runtime power management may suspend them mid-run, passes a stop on to the
// run it drives, and never lets a write session end with the chip left in
// update mode without the failure signal.
class ChipSession {
  public:
    ChipSession() = default;
    ~ChipSession();
    ChipSession(const ChipSession&) = delete;
    ChipSession& operator=(const ChipSession&) = delete;

    // Takes the lock of port `port` of the backend named `backend` (its name
    // in lock files): Busy with the error naming who holds it, before any
    // transfer.
    PortLocks::Result Open(const std::string& backend, uint32_t port, ChipAccess access,
                           const std::string& holder, std::string& error);
#ifndef _WIN32
    // A Linux session: the cards stay awake until Close, across the
    // backend's own starts and stops between the steps.
    void KeepGpusAwake(linuxdrm::KernelIo& kernel);
#endif
    bool IsOpen() const {
        return locks_.Holding();
    }
    bool Holds(const std::string& backend, uint32_t port) const {
        return IsOpen() && backend == backend_ && port == port_;
    }

    // The update on the engine's backend. Whatever ends it (a stop, a
    // failure, an exception on the way out), a run that did not complete
    // leaves the chip with the failure signal.
    bool RunIsp(IspEngine& engine);
    // Asks the run this session drives to stop, from any thread.
    void Stop();

    // Lets the chip go: the GPUs may sleep again, the lock is released.
    void Close();

  private:
    std::string backend_;
    uint32_t port_ = 0;
    PortLocks locks_;
    std::atomic<IspEngine*> running_{nullptr};
    std::atomic<bool> stopAsked_{false};
#ifndef _WIN32
    std::unique_ptr<linuxdrm::KeepGpusAwake> awake_;
#endif
};

}  // namespace sorv
