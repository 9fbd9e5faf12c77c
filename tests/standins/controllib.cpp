// Stand-in for the Intel Graphics Control Library (ControlLib.dll), a test
// fixture: the emulated library and the chip model behind it, exported by
// name as the driver's library exports its functions.
#include <memory>

#include "platform/clock.h"
#include "tests/standins/standin_setup.h"

namespace {

using namespace sorv;

igcl::EmulatedLibrary* Emulation() {
    static const std::unique_ptr<igcl::EmulatedLibrary> library = [] {
        std::unique_ptr<igcl::EmulatedLibrary> made;
        if (const auto setup = standin::ReadSetup("ControlLib.dll")) {
            made = std::make_unique<igcl::EmulatedLibrary>(RealClock(), setup->IgclTopology(),
                                                           setup->igclFaults, setup->config,
                                                           setup->faults);
            made->Load();
        }
        standin::PinThisLibrary();
        return made;
    }();
    return library.get();
}

// The emulation's own export of that name; an unusable setup (already
// reported) or an export the knobs took away answers as the library does
// when it is not initialised.
template <class Fn, class... Args>
igcl::Result Forward(const char* name, Args... args) {
    igcl::EmulatedLibrary* library = Emulation();
    void* f = library != nullptr ? library->Resolve(name) : nullptr;
    return f != nullptr ? reinterpret_cast<Fn>(f)(args...) : igcl::kNotInitialized;
}

}  // namespace

extern "C" {

igcl::Result ctlInit(igcl::InitArgs* args, igcl::ApiHandle* api) {
    return Forward<igcl::InitFn>(igcl::kInit, args, api);
}
igcl::Result ctlClose(igcl::ApiHandle api) {
    return Forward<igcl::CloseFn>(igcl::kClose, api);
}
igcl::Result ctlEnumerateDevices(igcl::ApiHandle api, uint32_t* count,
                                 igcl::AdapterHandle* adapters) {
    return Forward<igcl::EnumerateDevicesFn>(igcl::kEnumerateDevices, api, count, adapters);
}
igcl::Result ctlGetDeviceProperties(igcl::AdapterHandle adapter,
                                    igcl::AdapterProperties* properties) {
    return Forward<igcl::DevicePropertiesFn>(igcl::kDeviceProperties, adapter, properties);
}
igcl::Result ctlEnumerateDisplayOutputs(igcl::AdapterHandle adapter, uint32_t* count,
                                        igcl::OutputHandle* outputs) {
    return Forward<igcl::EnumerateOutputsFn>(igcl::kEnumerateOutputs, adapter, count, outputs);
}
igcl::Result ctlGetDisplayProperties(igcl::OutputHandle output,
                                     igcl::DisplayProperties* properties) {
    return Forward<igcl::DisplayPropertiesFn>(igcl::kDisplayProperties, output, properties);
}
igcl::Result ctlAUXAccess(igcl::OutputHandle output, igcl::AuxAccessArgs* args) {
    return Forward<igcl::AuxAccessFn>(igcl::kAuxAccess, output, args);
}

}  // extern "C"
