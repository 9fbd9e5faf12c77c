#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sim/chip_config.h"
#include "sim/chip_model.h"

namespace sorv::emulated {

// The emulation a vendor's entry points answer for: the last one loaded, as
// the driver's own state is one per process.
template <class Emulation>
class ActiveEmulation {
  public:
    void Activate(Emulation* e) { active_ = e; }
    // Its destructor: it stops answering, unless another took over.
    void Deactivate(Emulation* e) { active_.compare_exchange_strong(e, nullptr); }
    bool Is(const Emulation* e) const { return active_.load() == e; }
    Emulation* Get() const { return active_.load(); }

    // Hands the call to the active emulation under its call lock; `none`
    // when nothing is loaded.
    template <class Result, class F>
    Result OnActive(Result none, F call) const {
        Emulation* active = active_.load();
        if (active == nullptr) return none;
        std::lock_guard lock(active->CallLock());
        return call(*active);
    }

  private:
    std::atomic<Emulation*> active_{nullptr};
};

// What a vendor answers for each of the chip's AUX replies.
template <class Code>
struct ReplyCodes {
    Code ack;
    Code defer;
    Code nack;
    Code none;  // no reply at all
};
template <class Code>
constexpr Code CodeOf(sim::AuxReply reply, const ReplyCodes<Code>& codes) {
    switch (reply) {
        case sim::AuxReply::Ack:
            return codes.ack;
        case sim::AuxReply::Defer:
            return codes.defer;
        case sim::AuxReply::Nack:
            return codes.nack;
        default:
            return codes.none;
    }
}

// The displays (outputs, devices) of an emulated driver, each with a chip
// model behind it or none, and the driver's locks and record of requests.
// `Display` has a `chip` (a unique_ptr to the model).
template <class Display>
class Displays {
  public:
    // Every call into the driver holds this: several threads may call it,
    // as a library that allows that would serialise them, and each chip's
    // run overlaps the others' between calls.
    std::recursive_mutex& CallLock() { return callLock_; }

    // The chip behind a display (by position), or null.
    sim::ChipModel* ChipOn(size_t display) const { return displays_.at(display)->chip.get(); }
    // The chip behind the first display that has one; none: nullptr.
    sim::ChipModel* FirstChip() const {
        for (const auto& d : displays_) {
            if (d->chip) return d->chip.get();
        }
        return nullptr;
    }
    // Takes the chip away from a display (it was unplugged).
    void RemoveChip(size_t display) {
        std::lock_guard lock(mutex_);
        displays_.at(display)->chip.reset();
    }
    // Requests are kept only from this call on (tests ask); a long run of
    // a program over the emulation should not pay for their record.
    void RecordRequests() {
        std::lock_guard lock(mutex_);
        recording_ = true;
    }

  protected:
    Displays() = default;
    ~Displays() = default;

    // The chip a topology's display asks for: its own knobs, else the
    // emulation's shared ones; null where it has none.
    template <class Spec>
    static std::unique_ptr<sim::ChipModel> ChipFor(Clock& clock, const Spec& spec,
                                                   const sim::ChipConfig& chip,
                                                   const sim::Faults& chipFaults) {
        if (!spec.chip) return nullptr;
        return std::make_unique<sim::ChipModel>(clock, spec.chipConfig.value_or(chip),
                                                spec.chipFaults.value_or(chipFaults));
    }
    // Keeps the request when recording.
    template <class Entry>
    void Record(std::vector<Entry>& log, Entry entry) {
        if (recording_) log.push_back(std::move(entry));
    }
    template <class Entry>
    std::vector<Entry> Recorded(const std::vector<Entry>& log) const {
        std::lock_guard lock(mutex_);
        return log;
    }

    std::vector<std::unique_ptr<Display>> displays_;
    mutable std::mutex mutex_;
    std::recursive_mutex callLock_;
    bool recording_ = false;
};

}  // namespace sorv::emulated
