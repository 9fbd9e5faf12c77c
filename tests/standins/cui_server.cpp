// Stand-in for the Intel graphics driver's COM server, a test fixture: an
// in-process server registered under the driver's ProgID whose interface
// has the driver's method table, each method handed to the emulated driver
// and the chip model behind it.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "tests/standins/standin_setup.h"

namespace {

using namespace sorv;

// This stand-in's own class; only the ProgID is the driver's.
constexpr GUID kStandInClass = {
    0x6B1F4C2E, 0x93D7, 0x4E51, {0xA0, 0x6C, 0x2F, 0x88, 0x15, 0xD4, 0x7B, 0x39}};
constexpr wchar_t kDescription[] = L"Sorv AUX-ISP test stand-in for Intel CUI";
// The highest slot filled in must be kSlotWriteBlock; a method placed beyond it would be written
// past the end of the table.
constexpr int kMethodCount = cui::kSlotWriteBlock + 1;

// One platform serves every server object, so they all see the same chip. It is made at the first
// CreateInstance that gets this far, and a failed setup stays null from then on.
cui::EmulatedPlatform* Emulation() {
    static const std::unique_ptr<cui::EmulatedPlatform> platform = [] {
        std::unique_ptr<cui::EmulatedPlatform> made;
        if (const auto setup = standin::ReadSetup("Intel CUI server")) {
            made = std::make_unique<cui::EmulatedPlatform>(RealClock(), setup->IntelTopology(),
                                                           setup->intelFaults, setup->config,
                                                           setup->faults);
            made->Initialize();
        }
        standin::PinThisLibrary();
        return made;
    }();
    return platform.get();
}

bool SameGuid(REFGUID a, const cui::Guid& b) {
    return std::memcmp(&a, &b, sizeof b) == 0;
}

// The server object: its method table first, as COM lays it out.
struct Server {
    // Clients call through this pointer by slot number. All servers share the one table in
    // kMethods, and Server must have no virtual functions, which would put another pointer in
    // front.
    void* const* methods;
    LONG references;
    // Owned by the server and released with its last reference.
    cui::Driver* driver;
};

// Both accepted interfaces are the same pointer. Success adds a reference that the caller must
// release; a refusal leaves null in out and the count unchanged.
HRESULT STDMETHODCALLTYPE ServerQueryInterface(Server* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !SameGuid(iid, cui::kInterfaceId)) return E_NOINTERFACE;
    InterlockedIncrement(&self->references);
    *out = self;
    return S_OK;
}

ULONG STDMETHODCALLTYPE ServerAddRef(Server* self) {
    return static_cast<ULONG>(InterlockedIncrement(&self->references));
}

ULONG STDMETHODCALLTYPE ServerRelease(Server* self) {
    // The test uses the value returned by the decrement; reading the field again could touch an
    // object another thread has already deleted.
    const LONG left = InterlockedDecrement(&self->references);
    if (left == 0) {
        self->driver->Release();
        delete self;
    }
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE EnumDevices(Server* self, BSTR adapter, DWORD index, DWORD* uid,
                                      DWORD* type, DWORD* flags) {
    // COM treats a null BSTR as an empty string.
    const std::wstring name =
        adapter != nullptr ? std::wstring(adapter, SysStringLen(adapter)) : L"";
    // DWORD and uint32_t are distinct types on Windows, so the driver writes to locals. Null
    // outputs are passed on as null, letting the driver see which ones the caller left out.
    uint32_t u = 0, t = 0, f = 0;
    const HRESULT hr = self->driver->EnumDevices(name, index, uid ? &u : nullptr,
                                                 type ? &t : nullptr, flags ? &f : nullptr);
    // Copied back even when the call failed; an output the driver did not write reads 0.
    if (uid != nullptr) *uid = u;
    if (type != nullptr) *type = t;
    if (flags != nullptr) *flags = f;
    return hr;
}

template <bool kWrite>
HRESULT STDMETHODCALLTYPE Transfer(Server* self, GUID block, DWORD size, BYTE* request,
                                   DWORD* status) {
    if (status == nullptr) return E_POINTER;
    cui::Guid id;
    std::memcpy(&id, &block, sizeof id);
    // Status goes both ways: the driver receives the caller's value and its own is copied back,
    // whatever the result.
    uint32_t word = *status;
    const HRESULT hr = kWrite ? self->driver->WriteBlock(id, size, request, &word)
                              : self->driver->ReadBlock(id, size, request, &word);
    *status = word;
    return hr;
}

// Every method the backend does not call. On x64 the caller cleans the
// stack, so one body serves every signature.
HRESULT STDMETHODCALLTYPE NotImplemented(Server*) {
    return E_NOTIMPL;
}

struct MethodTable {
    void* slots[kMethodCount];
    // Every slot is filled first and the real methods then replace some, so no slot is left
    // uninitialised for a client to jump through.
    MethodTable() {
        for (void*& s : slots)
            s = reinterpret_cast<void*>(&NotImplemented);
        slots[0] = reinterpret_cast<void*>(&ServerQueryInterface);
        slots[1] = reinterpret_cast<void*>(&ServerAddRef);
        slots[cui::kSlotRelease] = reinterpret_cast<void*>(&ServerRelease);
        slots[cui::kSlotEnumDevices] = reinterpret_cast<void*>(&EnumDevices);
        slots[cui::kSlotReadBlock] = reinterpret_cast<void*>(&Transfer<false>);
        slots[cui::kSlotWriteBlock] = reinterpret_cast<void*>(&Transfer<true>);
    }
};
const MethodTable kMethods;

// COM objects are never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Factory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory) ? this : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The factory is a static object that is never deleted, so its counts are fixed and
    // QueryInterface need not add a reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        cui::EmulatedPlatform* platform = Emulation();
        cui::Driver* driver = platform != nullptr ? platform->CreateDriver() : nullptr;
        if (driver == nullptr) return E_FAIL;
        auto* server = new Server{kMethods.slots, 0, driver};
        // This temporary reference keeps the server alive during the query. On success the count
        // goes 0, 1, 2 and back to 1, which the caller owns; if the interface is refused it goes
        // 0, 1, 0, and the release frees both server and driver.
        ServerAddRef(server);
        const HRESULT hr = ServerQueryInterface(server, iid, out);
        ServerRelease(server);
        return hr;
    }
    // Nothing to count, since DllCanUnloadNow never agrees to unloading.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
#pragma GCC diagnostic pop
Factory gFactory;

std::wstring ClassText() {
    // A GUID in braces takes 38 characters, plus the terminator.
    wchar_t text[40];
    StringFromGUID2(kStandInClass, text, 40);
    return text;
}

// A null name sets the key's default value. The size is in bytes and includes the terminator:
// "Both" takes (4 + 1) * 2 = 10.
bool SetText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID cls, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(cls, kStandInClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, out);
}

// The chip state lives here for the whole process, as it would in a driver.
HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    HMODULE self = nullptr;
    // Looking the module up by an address inside it gives this library's path rather than the host
    // program's. The reference count is left alone, so there is no handle to free.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self) ||
        GetModuleFileNameW(self, path, MAX_PATH) == 0)
        return E_FAIL;
    const std::wstring cls = L"CLSID\\" + ClassText();
    // COM goes from the ProgID to the class and from there to the library's path, so both keys are
    // needed. Writing stops at the first failure, and values already written remain.
    const bool ok = SetText(cls, nullptr, kDescription) && SetText(cls, L"ProgID", cui::kProgId) &&
                    SetText(cls + L"\\InprocServer32", nullptr, path) &&
                    SetText(cls + L"\\InprocServer32", L"ThreadingModel", L"Both") &&
                    SetText(cui::kProgId, nullptr, kDescription) &&
                    SetText(std::wstring(cui::kProgId) + L"\\CLSID", nullptr, ClassText());
    return ok ? S_OK : E_FAIL;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
    // Results are ignored, so unregistering succeeds even when nothing was registered.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, cui::kProgId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + ClassText()).c_str());
    return S_OK;
}

}  // extern "C"
