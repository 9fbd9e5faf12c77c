#pragma once
// The simulated chip and emulated drivers a --sim text describes, as the
// front ends hold them: the emulations' types stay behind this handle, so a
// change to the chip model or an emulated driver does not rebuild them.
#include <memory>
#include <string>

namespace sorv::simknobs {

struct SimSetup;

class SimHandle {
  public:
    SimHandle();
    ~SimHandle();
    SimHandle(const SimHandle&) = delete;
    SimHandle& operator=(const SimHandle&) = delete;

    // ParseSimKnobs on the setup held.
    bool Parse(const std::string& knobs, std::string& error, const std::string& source = "--sim");
    // clock=virtual: every wait instant.
    bool VirtualClock() const;
    // For the library that makes the backends.
    const SimSetup& Setup() const { return *setup_; }

  private:
    std::unique_ptr<SimSetup> setup_;
};

// One line per knob, for --help and the README.
std::string SimKnobsHelp();

}  // namespace sorv::simknobs
