/*
 * Connects the Driver and Platform interfaces to Intel's COM server and to the Windows display
 * list. CreateDriver finds the server by its ProgID, creates the object and wraps it in a
 * ComDriver, which calls methods by their slot in the object's table. COM has to be initialised on
 * the calling thread before CreateDriver, and drivers released before Uninitialize.
 */
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstring>

#include "gfx/intel/cui.h"

namespace sorv::cui {
namespace {

GUID ToGuid(const Guid& g) {
    GUID out;
    static_assert(sizeof out == sizeof g);
    std::memcpy(&out, &g, sizeof out);
    return out;
}

// The server's interface, called through its method table by slot.
class ComDriver final : public Driver {
  public:
    explicit ComDriver(void* object) : object_(object) {}

    HResult EnumDevices(const std::wstring& adapterDevice, uint32_t index, uint32_t* uid,
                        uint32_t* type, uint32_t* flags) override {
        using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR, DWORD, DWORD*, DWORD*, DWORD*);
        // A BSTR carries its length in front of the text, so a plain wide string pointer will not
        // do. As an input argument it stays ours to free after the call.
        BSTR name = SysAllocString(adapterDevice.c_str());
        // Start at zero, so the caller's outputs are defined even when the call fails without
        // setting them.
        DWORD u = 0, t = 0, f = 0;
        const HRESULT hr = Slot<Fn>(kSlotEnumDevices)(object_, name, index, &u, &t, &f);
        SysFreeString(name);
        *uid = u;
        *type = t;
        *flags = f;
        return hr;
    }
    HResult ReadBlock(const Guid& block, uint32_t size, void* request, uint32_t* status) override {
        return Transfer(kSlotReadBlock, block, size, request, status);
    }
    HResult WriteBlock(const Guid& block, uint32_t size, void* request, uint32_t* status) override {
        return Transfer(kSlotWriteBlock, block, size, request, status);
    }
    // Gives up the COM reference first, then deletes the wrapper, which must not be used again.
    void Release() override {
        using Fn = ULONG(STDMETHODCALLTYPE*)(void*);
        Slot<Fn>(kSlotRelease)(object_);
        delete this;
    }

  private:
    // A COM object starts with a pointer to its method table. The cast checks nothing, so Fn has
    // to match the slot's real signature and calling convention.
    template <class Fn>
    Fn Slot(int slot) const {
        void** table = *static_cast<void***>(object_);
        return reinterpret_cast<Fn>(table[slot]);
    }
    HResult Transfer(int slot, const Guid& block, uint32_t size, void* request, uint32_t* status) {
        using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, GUID, DWORD, BYTE*, DWORD*);
        // Carries the caller's value in, so a server that leaves the word alone returns the
        // caller's preset.
        DWORD word = *status;
        const HRESULT hr =
            Slot<Fn>(slot)(object_, ToGuid(block), size, static_cast<BYTE*>(request), &word);
        *status = word;
        return hr;
    }

    void* object_;
};

class Win32Platform final : public Platform {
  public:
    void Initialize() override { CoInitialize(nullptr); }
    void Uninitialize() override { CoUninitialize(); }
    Driver* CreateDriver() override {
        CLSID server;
        if (FAILED(CLSIDFromProgID(kProgId, &server))) return nullptr;
        void* object = nullptr;
        const GUID iid = ToGuid(kInterfaceId);
        if (FAILED(CoCreateInstance(server, nullptr, kServerContext, iid, &object)) ||
            object == nullptr)
            return nullptr;
        return new ComDriver(object);
    }
    bool DisplayAdapterAt(uint32_t index, DisplayAdapter& adapter) override {
        DISPLAY_DEVICEW device{};
        // 4 for cb, 64 for the name, 256 for the string, 4 for the flags and 256 each for ID and
        // key make 840 bytes. Windows reads cb to learn the layout, so it is set before the call.
        static_assert(sizeof device == 840);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) return false;
        adapter.deviceName = device.DeviceName;
        adapter.deviceString = device.DeviceString;
        return true;
    }
};

}  // namespace

Platform& SystemPlatform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace sorv::cui
