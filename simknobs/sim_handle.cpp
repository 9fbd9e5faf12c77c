/*
 * Owns a SimSetup and has ParseSimKnobs fill it.
 */
#include "simknobs/sim_handle.h"

#include "simknobs/sim_options.h"

namespace sorv::simknobs {

SimHandle::SimHandle() : setup_(std::make_unique<SimSetup>()) {}

// Defaulted here, where SimSetup is complete: unique_ptr cannot delete an incomplete type.
SimHandle::~SimHandle() = default;

bool SimHandle::Parse(const std::string& knobs, std::string& error, const std::string& source) {
    return ParseSimKnobs(knobs, *setup_, error, source);
}

bool SimHandle::VirtualClock() const {
    return setup_->virtualClock;
}

}  // namespace sorv::simknobs
