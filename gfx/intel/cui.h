#pragma once

#include <cstdint>
#include <string>

// Our own description of what the Intel backend needs from Windows and from
// the Intel graphics driver's COM server ("CUI"): COM start and stop, the
// server's creation by its ProgID, three methods of its interface by their
// slot in the method table, and the display adapters.

namespace sorv::cui {

using HResult = int32_t;  // a COM result: negative is a failure

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);
constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

inline constexpr wchar_t kProgId[] = L"Igfxext.CUIExternal";
inline constexpr uint32_t kServerContext = 0x15;  // in-process, local and remote server
inline constexpr Guid kInterfaceId{
    0xF932C038, 0x6484, 0x45CA, {0x8F, 0xA1, 0x7C, 0x8C, 0x27, 0x9F, 0x7A, 0xEE}};
inline constexpr Guid kStandardBlockId{
    0xBFB9816C, 0xAEB0, 0x434B, {0x99, 0xF3, 0x0F, 0x94, 0xE6, 0xBE, 0xBF, 0x0D}};
inline constexpr Guid kLsPconBlockId{
    0xC3E437B6, 0x53F9, 0x42AA, {0xA5, 0x40, 0x87, 0x1F, 0x1E, 0x10, 0x7D, 0xFD}};

// Method slots of the interface (0 to 2 are the standard COM methods).
inline constexpr int kSlotRelease = 2;
inline constexpr int kSlotEnumDevices = 12;
inline constexpr int kSlotReadBlock = 43;
inline constexpr int kSlotWriteBlock = 44;

// One AUX request to a display port (32 bytes).
struct StandardBlock {
    uint32_t port;
    uint32_t command;
    uint32_t length;
    uint32_t address;
    uint8_t data[16];
};
static_assert(sizeof(StandardBlock) == 32);

// One AUX request to an LS-PCON port, 12 to 15 (160 bytes).
struct LsPconBlock {
    uint32_t port;
    uint8_t reserved[12];
    uint32_t command;
    uint32_t length;
    uint32_t address;
    uint8_t data[16];
    uint8_t reserved2[116];
};
static_assert(sizeof(LsPconBlock) == 160);

// The DisplayPort AUX request commands the backend sends.
enum Command : uint32_t {
    kI2cWriteLast = 0,
    kI2cReadLast = 1,
    kI2cWriteMore = 4,
    kI2cReadMore = 5,
    kNativeWrite = 8,
    kNativeRead = 9,
};
constexpr bool IsWrite(uint32_t command) {
    return command == kI2cWriteLast || command == kI2cWriteMore || command == kNativeWrite;
}

// Driver status words the backend looks at.
inline constexpr uint32_t kStatusUnsupportedGuid = 5;
inline constexpr uint32_t kStatusAuxDefer = 70;
inline constexpr uint32_t kDeviceAttached = 2;

// The driver's interface, held from creation to Release.
class Driver {
  public:
    // Device `index` of a display adapter: 0 while one exists.
    virtual HResult EnumDevices(const std::wstring& adapterDevice, uint32_t index, uint32_t* uid,
                                uint32_t* type, uint32_t* flags) = 0;
    virtual HResult ReadBlock(const Guid& block, uint32_t size, void* request,
                              uint32_t* status) = 0;
    virtual HResult WriteBlock(const Guid& block, uint32_t size, void* request,
                               uint32_t* status) = 0;
    virtual void Release() = 0;

  protected:
    ~Driver() = default;
};

struct DisplayAdapter {
    std::wstring deviceName;    // passed to EnumDevices
    std::wstring deviceString;  // the adapter's description
};

// COM and the display adapters: Windows' own, or an emulation.
class Platform {
  public:
    virtual ~Platform() = default;
    virtual void Initialize() = 0;
    virtual void Uninitialize() = 0;
    // Looks up the ProgID's class and creates the server; null when either
    // fails.
    virtual Driver* CreateDriver() = 0;
    // The display adapter at `index`; false past the last.
    virtual bool DisplayAdapterAt(uint32_t index, DisplayAdapter& adapter) = 0;
};

// Windows' COM and display adapters (absent outside Windows: no driver).
Platform& SystemPlatform();

}  // namespace sorv::cui
