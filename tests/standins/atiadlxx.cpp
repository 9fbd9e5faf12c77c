// Stand-in for AMD's atiadlxx.dll, a test fixture: the emulated library and
// the chip model behind it, exported by name as ADL exports its functions.
#include <memory>

#include "platform/clock.h"
#include "tests/standins/standin_setup.h"

namespace {

using namespace sorv;

// Built by the first exported call that needs it and then shared by all of them, so chip state
// carries over from call to call. The static's initialisation runs once even when threads race. If
// the setup is unusable, the null result is kept and later calls do not try again.
adl::EmulatedLibrary* Emulation() {
    static const std::unique_ptr<adl::EmulatedLibrary> library = [] {
        std::unique_ptr<adl::EmulatedLibrary> made;
        if (const auto setup = standin::ReadSetup("atiadlxx.dll")) {
            made = std::make_unique<adl::EmulatedLibrary>(
                RealClock(), setup->AmdTopology(), setup->amdFaults, setup->config, setup->faults);
            // Done inside the initialiser, so no caller can reach Resolve before Load has
            // returned.
            made->Load();
        }
        // Reached with or without a usable setup.
        standin::PinThisLibrary();
        return made;
    }();
    return library.get();
}

// The emulation's own function of that name; an unusable setup (already
// reported) or a function the knobs took away answers with an error.
template <class Fn, class... Args>
adl::Result Forward(const char* name, Args... args) {
    // Fn is not checked against the function found: the cast trusts the name and the type to
    // belong together, so each export must pass a matching pair. Arguments are copied, but
    // pointers among them still refer to the caller's buffers, which is how results get back.
    adl::EmulatedLibrary* library = Emulation();
    void* f = library != nullptr ? library->Resolve(name) : nullptr;
    return f != nullptr ? reinterpret_cast<Fn>(f)(args...) : adl::kErr;
}

}  // namespace

extern "C" {

// In ADL the caller supplies the allocator, and the library uses it for memory that it hands back,
// such as the display list below.
adl::Result ADL_Main_Control_Create(adl::AllocFn alloc, int32_t enumConnected) {
    return Forward<adl::MainControlCreateFn>(adl::kMainControlCreate, alloc, enumConnected);
}
adl::Result ADL_Main_Control_Destroy() {
    return Forward<adl::MainControlDestroyFn>(adl::kMainControlDestroy);
}
adl::Result ADL_Adapter_NumberOfAdapters_Get(int32_t* count) {
    return Forward<adl::NumberOfAdaptersFn>(adl::kNumberOfAdapters, count);
}
adl::Result ADL_Adapter_AdapterInfo_Get(adl::AdapterInfo* info, int32_t size) {
    return Forward<adl::AdapterInfoFn>(adl::kAdapterInfo, info, size);
}
adl::Result ADL_Adapter_Active_Get(int32_t adapter, int32_t* status) {
    return Forward<adl::AdapterActiveFn>(adl::kAdapterActive, adapter, status);
}
// By ADL's contract the array returned through info comes from the caller's allocator and is the
// caller's to free.
adl::Result ADL_Display_DisplayInfo_Get(int32_t adapter, int32_t* count, adl::DisplayInfo** info,
                                        int32_t forceDetect) {
    return Forward<adl::DisplayInfoFn>(adl::kDisplayInfo, adapter, count, info, forceDetect);
}
adl::Result ADL_Display_NativeAUXChannel_Access(int32_t adapter, int32_t display,
                                                adl::NativeAuxPacket* packet) {
    return Forward<adl::NativeAuxFn>(adl::kNativeAux, adapter, display, packet);
}
adl::Result ADL_Display_DDCBlockAccess_Get(int32_t adapter, int32_t display, int32_t option,
                                           int32_t commandIndex, int32_t sendSize, char* send,
                                           int32_t* receiveSize, char* receive) {
    return Forward<adl::DdcBlockFn>(adl::kDdcBlock, adapter, display, option, commandIndex,
                                    sendSize, send, receiveSize, receive);
}

}  // extern "C"
