/*
 * Runs the simulated chip's update state machine. WriteSinkMode takes a request, changes the phase
 * and schedules the later register changes as events; Settle applies those that are due and so
 * moves the phase on. StartAfter sets up the state an earlier run left behind, and LeftAs names
 * the state this one leaves. PowerCycle, CarryOver and LeftAs take the mutex themselves; the other
 * methods here do not.
 */
#include "sim/chip_model.h"

#include <algorithm>

#include "platform/clock.h"

#include "sim/chip_registers.h"

namespace sorv::sim {

using namespace chip;

// The states are those of sim/chip_states.md, each as the run that left it
// would have: the running code, its registers and the flash.
void ChipModel::StartAfter(After after, uint32_t percent) {
    // Event times are absolute microseconds, so delays are added to this value.
    const int64_t now = UsAt(clock_.CounterNow());
    const uint32_t flashBytes = uint32_t{config_.flashSizeKb} * 1024;
    const auto bootRom = [&] {
        mode_ = Mode::Irom;
        flash_ = Flash::Erased;
    };
    const auto updateMode = [&] {
        // Entered from App mode the firmware had reported its flash.
        flashInfoValid_ = true;
        // In iROM mode only the flag is set and the command status keeps its value.
        if (mode_ == Mode::App) cmd_ = kFlashInfoReady;
    };
    switch (after) {
        case After::Nothing:
            return;
        case After::CodeLoading:
            bootRom();
            phase_ = Phase::CodeLoading;
            target_ = Target::Driver;
            sink_ = kCodeLoadingReady;
            received_.assign(1024, 0x5A);
            return;
        case After::Driver:
            bootRom();
            phase_ = Phase::DriverRunning;
            sink_ = kDriverRunning;
            flashInfoValid_ = true;
            return;
        case After::DriverHung:
            bootRom();
            phase_ = Phase::DriverBooting;
            sink_ = kCodeLoadingReady;
            // No event is scheduled to end the boot, so the phase stays DriverBooting.
            hung_ = true;
            return;
        case After::Erase:
            updateMode();
            phase_ = Phase::Erasing;
            sink_ = kReqFwUpdate;
            flash_ = Flash::Erased;
            // The erase starts anew with its full time; Receiving begins when Settle reaches this
            // event.
            Schedule(now + Ms(config_.eraseMs), kSinkMode, kErased, Phase::Receiving);
            return;
        case After::Payload:
        case After::ValidationFailed: {
            updateMode();
            phase_ = Phase::Receiving;
            target_ = Target::Firmware;
            sink_ = kErased;
            cmd_ = kWindowProcessed;
            const bool whole = after == After::ValidationFailed;
            // A failed validation ignores percent and takes half the flash size. The 64-bit
            // product keeps a large flash times percent from overflowing.
            const uint64_t bytes = whole ? flashBytes / 2 : uint64_t{flashBytes} * percent / 100;
            // Rounds down to whole 16-byte pieces: 33 percent of 512 KB is 173,015 bytes, of which
            // 173,008 are kept. If nothing remains, the flash counts as erased.
            received_.assign(bytes / 16 * 16, 0x5A);
            flash_ = received_.empty() ? Flash::Erased : Flash::Partial;
            corrupt_ = whole;
            return;
        }
        case After::FailureMarker:
            // Must come before Restart, which picks the mode from flash_: a partial image leads to
            // iROM. The failure code in cmd_ survives the restart.
            flash_ = Flash::Partial;
            cmd_ = kIspFailed;
            Restart();
            return;
        case After::Validated:
            // The new image is the configured firmware, whole in the flash.
            updateMode();
            phase_ = Phase::Validated;
            target_ = Target::Firmware;
            sink_ = kValidated;
            cmd_ = kWindowProcessed;
            // kMinFirmware is the least size that kReqEndUpdate accepts, so the update can be
            // ended from here.
            firmware_.assign(kMinFirmware, 0);
            received_ = firmware_;
            flash_ = Flash::Image;
            return;
    }
}

// What the chip does on starting: the boot ROM starts the firmware in the
// flash when it holds a whole image, and otherwise stays in iROM mode. The
// command status register keeps what was written to it last.
void ChipModel::Restart() {
    ++restarts_;
    lastPiece_.clear();
    // Drops changes scheduled before the restart, which would otherwise reach the new run.
    events_.clear();
    phase_ = Phase::Idle;
    sink_ = 0;
    target_ = Target::None;
    received_.clear();
    corrupt_ = false;
    windowBusy_ = false;
    flashInfoValid_ = false;
    ddcMessage_.clear();
    ddcReply_.reset();
    mode_ = flash_ == Flash::Image ? Mode::App : Mode::Irom;
    // A version that a validated image left in flashVersion_ becomes the running one only here.
    fwVersion_ = flashVersion_;
}

void ChipModel::PowerCycle() {
    std::lock_guard lock(mutex_);
    // Restart keeps both hung_ and cmd_, so a power cycle has to clear them itself.
    hung_ = false;
    cmd_ = 0;
    Restart();
}

void ChipModel::CarryOver(const ChipModel& earlier) {
    // Locks both models in one step, so two opposite copies cannot deadlock.
    std::scoped_lock lock(mutex_, earlier.mutex_);
    mode_ = earlier.mode_;
    fwVersion_ = earlier.fwVersion_;
    flash_ = earlier.flash_;
    flashVersion_ = earlier.flashVersion_;
    hung_ = earlier.hung_;
    phase_ = earlier.phase_;
    sink_ = earlier.sink_;
    cmd_ = earlier.cmd_;
    // These follow the registers just copied, not the earlier model's own fields.
    lastShown50D_ = sink_;
    lastShown50E_ = cmd_;
    flashInfoValid_ = earlier.flashInfoValid_;
    // The events keep their absolute times and fall due by the time later passed to this model's
    // Settle.
    events_ = earlier.events_;
    target_ = earlier.target_;
    received_ = earlier.received_;
    windowBusy_ = earlier.windowBusy_;
    corrupt_ = earlier.corrupt_;
    driver_ = earlier.driver_;
    firmware_ = earlier.firmware_;
    oui_ = earlier.oui_;
}

void ChipModel::Schedule(int64_t atUs, uint32_t reg, uint8_t value, std::optional<Phase> phase) {
    // Appended unsorted; Settle puts the events in order.
    events_.push_back({atUs, reg, value, phase});
}

// Applies every change that is due by now, in time order.
void ChipModel::Settle(int64_t now) {
    // A stable sort keeps events of equal time in the order they were scheduled, so the later one
    // has the last word on a register.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.atUs < b.atUs; });
    size_t done = 0;
    for (; done < events_.size() && events_[done].atUs <= now; ++done) {
        const Event& e = events_[done];
        if (e.reg == kSinkMode) sink_ = e.value;
        if (e.reg == kCmdStatus) {
            cmd_ = e.value;
            // This value also frees the window, just as kFlashInfoReady marks the flash
            // information valid.
            if (e.value == kWindowProcessed) windowBusy_ = false;
            if (e.value == kFlashInfoReady) flashInfoValid_ = true;
        }
        if (e.phase) {
            phase_ = *e.phase;
            if (phase_ == Phase::DriverRunning) {
                flashInfoValid_ = true;
                // The start of the driver counts as a restart, though Restart is not called.
                ++restarts_;
            }
            if (phase_ == Phase::Validated) {
                // The flash counts as holding an image only from here on, which is what lets a
                // later Restart choose App mode.
                flash_ = Flash::Image;
                flashVersion_ = VersionOf(firmware_);
            }
            if (phase_ == Phase::Receiving) {
                // Data after the erase belongs to the firmware, so bytes received before it are
                // dropped.
                target_ = Target::Firmware;
                received_.clear();
            }
        }
    }
    // After the sort the applied events form the front of the list, so one erase removes exactly
    // those.
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(done));
}

void ChipModel::WriteSinkMode(uint8_t value, int64_t now) {
    // A request the chip takes replaces what an earlier one had scheduled;
    // one it ignores (the same request heard twice) changes nothing.
    const auto taken = [&] {
        // Only sink mode events go; a pending command status change still takes place.
        events_.erase(std::remove_if(events_.begin(), events_.end(),
                                     [](const Event& e) { return e.reg == kSinkMode; }),
                      events_.end());
    };
    switch (value) {
        case kReqCodeLoading:
            if (mode_ != Mode::Irom) return;
            // Outside Idle the request is ignored, unless the ignoreMarker fault lets it start the
            // loading over.
            if (phase_ != Phase::Idle && !faults_.ignoreMarker) return;
            taken();
            phase_ = Phase::CodeLoading;
            target_ = Target::Driver;
            received_.clear();
            lastPiece_.clear();
            corrupt_ = false;
            Schedule(now + Ms(config_.codeLoadingMs), kSinkMode, kCodeLoadingReady);
            return;
        case kReqCmdb:
            if (mode_ != Mode::App || phase_ != Phase::Idle) return;
            taken();
            // The phase stays Idle, so asking again before the answer starts the delay anew.
            Schedule(now + Ms(config_.cmdbMs), kSinkMode,
                     config_.cmdbPresent ? kCmdbReady : kNoCmdb);
            return;
        case kReqCmdbDone:
            // Clears only the two answers to kReqCmdb; any other sink mode value stays.
            if (sink_ == kCmdbReady || sink_ == kNoCmdb) sink_ = 0;
            return;
        case kReqFwUpdate: {
            const bool updating = phase_ == Phase::Erasing || phase_ == Phase::Receiving;
            // An update starts from the running driver in iROM mode or from idle firmware in App
            // mode. The fault also accepts one while another is erasing or receiving.
            const bool ready = (mode_ == Mode::Irom && phase_ == Phase::DriverRunning) ||
                               (mode_ == Mode::App && phase_ == Phase::Idle) ||
                               (faults_.ignoreMarker && updating);
            if (!ready) return;
            taken();
            phase_ = Phase::Erasing;
            flash_ = Flash::Erased;
            // The register reads back the request until the erase event replaces it with kErased.
            sink_ = kReqFwUpdate;
            target_ = Target::None;
            corrupt_ = false;
            lastPiece_.clear();
            if (mode_ == Mode::App) {
                // In iROM mode this is not needed: flashInfoValid_ was set when the driver
                // started.
                Schedule(now + Ms(config_.flashInfoMs), kCmdStatus, kFlashInfoReady);
            }
            Schedule(now + Ms(config_.eraseMs), kSinkMode, kErased, Phase::Receiving);
            return;
        }
        case kReqEndUpdate:
            if (phase_ != Phase::Validated || firmware_.size() < kMinFirmware) return;
            // The new firmware starts: the chip now answers in App mode, and
            // can be updated again.
            updateEnded_ = true;
            // Restart keeps the command status, so it is cleared here.
            cmd_ = 0;
            Restart();
            // Must follow Restart, which sets fwVersion_ from the flash. A version of 0 also marks
            // the chip as disconnected.
            if (faults_.restartFw) {
                fwVersion_ = *faults_.restartFw;
                disconnected_ = *faults_.restartFw == 0;
            }
            return;
        default:
            return;
    }
}

After ChipModel::LeftAs(uint32_t& percent) const {
    std::lock_guard lock(mutex_);
    percent = 0;
    // Tested first, because a hung driver is in DriverBooting and would otherwise be reported as
    // After::Driver.
    if (hung_) return After::DriverHung;
    switch (phase_) {
        case Phase::CodeLoading:
            return After::CodeLoading;
        case Phase::DriverBooting:
        case Phase::DriverRunning:
            return After::Driver;
        case Phase::Erasing:
            return After::Erase;
        case Phase::Validated:
            if (!corrupt_) return After::Validated;
            return After::ValidationFailed;
        case Phase::Receiving:
            if (corrupt_) return After::ValidationFailed;
            // The added 1 keeps the result below 100 for a full flash: 524,288 bytes of 512 KB
            // give 99.
            percent = static_cast<uint32_t>(uint64_t{received_.size()} * 100 /
                                            (uint64_t{config_.flashSizeKb} * 1024 + 1));
            return After::Payload;
        case Phase::Idle:
            break;
    }
    // An idle chip in iROM mode with a partial image is what StartAfter sets up for FailureMarker;
    // other idle states need no preparation.
    return mode_ == Mode::Irom && flash_ == Flash::Partial ? After::FailureMarker : After::Nothing;
}

}  // namespace sorv::sim
