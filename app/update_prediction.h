#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx_lib.h"

namespace sorv {

// The link check's reads on a good link over a backend: the link model plus
// what the backend and its driver add (their pauses, the kernel's probe
// read), and how many transactions on the link each read makes.
struct PathModel {
    double readUs = 0;  // a read, on average
    double transactionsPerRead = 1;
};
PathModel ModelPath(GfxVendor backend);

// An update's time on a port, from a dry run of the same images on virtual
// time: the run's own waits, its transactions and the backend's pauses; each
// transaction then slower by what the check measured beyond the model
// (extraUsPerRead, spread over a read's transactions). The chip's own times
// (erase, window processing, validation) are the emulation's, a guess until
// field figures replace them.
struct UpdatePrediction {
    bool ok = false;
    double seconds = 0;         // on this link
    double modelSeconds = 0;    // on a good one
    double sendingSeconds = 0;  // of `seconds`, the time the bytes move
    uint64_t transactions = 0;
    // From the latest start among chips on one lock (PredictSharedUpdates):
    // the time its bytes still move and the share of its payload still to
    // send; for a chip alone, its whole run's.
    double sendingLeftSeconds = 0;
    double payloadLeftShare = 1;
};
UpdatePrediction PredictUpdate(GfxVendor backend, bool iromMode, const std::vector<uint8_t>& driver,
                               const std::vector<uint8_t>& fw, uint32_t flashEraseTime,
                               double extraUsPerRead);

// A chip among those that share a driver library's lock (DriverLibraryLock),
// with its own link's measure.
struct SharedChip {
    bool iromMode = false;
    const std::vector<uint8_t>* driver = nullptr;  // may be empty in App mode
    const std::vector<uint8_t>* fw = nullptr;
    uint32_t flashEraseTime = 0;
    double extraUsPerRead = 0;
    // When its run started, on the run's clock, and when it ended for one
    // that has (its traffic stops there; below 0: still running).
    double startSeconds = 0;
    double endSeconds = -1;
    // Its check's reads and when they began: a check beside runs already
    // under way waited behind their transactions, which is taken off its
    // link's measure (extraUsPerRead) as the runs side by side give it.
    uint32_t checkReads = 0;
    double checkStartSeconds = -1;
    // How long past startSeconds its run is held back: of the chips that
    // start together, the quickest links go first.
    double startAfterSeconds = 0;
};
// The updates of chips that share the backend's lock, each from its start:
// each transaction holds the lock for its link time, the library's pauses
// and the chips' own waits lie outside it, and a chip waits its turn behind
// the others' transactions, so a chip started later meets only what is
// left of theirs. One prediction a chip, in order, its seconds from its own
// start; modelSeconds stays the chip's own on a good link, alone.
std::vector<UpdatePrediction> PredictSharedUpdates(GfxVendor backend,
                                                   const std::vector<SharedChip>& chips);

}  // namespace sorv
