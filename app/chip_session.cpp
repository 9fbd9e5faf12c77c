/*
 * Ties one port's lock to the work done under it. Open drops whatever was held and takes the new
 * lock, RunIsp drives the engine, and Close, also run by the destructor, lets go.
 */
#include "app/chip_session.h"

namespace sorv {

ChipSession::~ChipSession() {
    Close();
}

PortLocks::Result ChipSession::Open(const std::string& backend, uint32_t port, ChipAccess access,
                                    const std::string& holder, std::string& error) {
    Close();
    const PortLocks::Result result =
        locks_.TakePort(backend, port, holder, error, access == ChipAccess::Write);
    if (result != PortLocks::Result::Held) return result;
    backend_ = backend;
    port_ = port;
    // Cleared only once the port is held, so a stop asked before Open does not carry over to the
    // new session.
    stopAsked_ = false;
    return result;
}

#ifndef _WIN32
void ChipSession::KeepGpusAwake(linuxdrm::KernelIo& kernel) {
    if (!IsOpen()) return;
    awake_ = std::make_unique<linuxdrm::KeepGpusAwake>(kernel);
    awake_->Hold();
}
#endif

bool ChipSession::RunIsp(IspEngine& engine) {
    // The run sends the failure signal itself when it fails; this covers
    // a way out it never reaches its end by.
    struct Unwind {
        IspEngine& engine;
        bool ended = false;
        ~Unwind() {
            if (!ended) engine.SignalIspFailure();
        }
    } unwind{engine};
    running_ = &engine;
    if (stopAsked_) engine.stopRequested = true;
    const bool ok = engine.RunIsp();
    // Not reached when RunIsp throws, which makes Unwind send the failure signal.
    unwind.ended = true;
    running_ = nullptr;
    return ok;
}

void ChipSession::Stop() {
    // Set before running_ is read, while RunIsp sets running_ before it reads this flag. Whichever
    // thread comes first, one of them sets stopRequested.
    stopAsked_ = true;
    if (IspEngine* engine = running_.load()) engine->stopRequested = true;
}

void ChipSession::Close() {
#ifndef _WIN32
    awake_.reset();
#endif
    locks_.Release();
    backend_.clear();
    port_ = 0;
}

}  // namespace sorv
