#pragma once

#include <cstdint>

// Our own description of the part of the AMD Display Library (ADL) that the
// AMD backend uses: eight functions found by name, and the records they
// fill, byte for byte.

namespace sorv::adl {

using Result = int32_t;
inline constexpr Result kOk = 0;
// What our emulated library answers to a bad call; the backend relies on
// nothing but non-zero.
inline constexpr Result kError = -1;
inline constexpr Result kBadAdapter = -3;
inline constexpr Result kBadDisplay = -4;
inline constexpr Result kBadArgument = -5;
inline constexpr Result kNotInitialised = -6;

// One adapter (1572 bytes); only the index and the name are read.
struct AdapterInfo {
    int32_t size;
    int32_t adapterIndex;
    uint8_t unused[272];
    char adapterName[256];
    uint8_t unused2[1036];
};
static_assert(sizeof(AdapterInfo) == 1572);

// One display of an adapter (552 bytes).
struct DisplayInfo {
    int32_t logicalIndex;
    uint8_t unused[536];
    int32_t connector;
    int32_t reserved;
    int32_t infoValue;
};
static_assert(sizeof(DisplayInfo) == 552);
inline constexpr int32_t kDisplayConnected = 1 << 0;
inline constexpr int32_t kDisplayMapped = 1 << 1;
inline constexpr int32_t kConnectorDp = 15;
inline constexpr int32_t kConnectorEdp = 16;

// One native AUX transfer of at most 16 bytes (36 bytes).
struct NativeAuxPacket {
    uint32_t size;
    uint32_t status;
    uint32_t command;
    uint32_t address;
    uint32_t dataSize;
    uint8_t data[16];
};
static_assert(sizeof(NativeAuxPacket) == 36);
inline constexpr uint32_t kAuxWrite = 3;
inline constexpr uint32_t kAuxRead = 2;
inline constexpr uint32_t kPacketDone = 1;
inline constexpr uint32_t kPacketDeferred = 9;

// DDC block access through the display's I2C-over-AUX channel.
inline constexpr int32_t kDdcOverAux = 0x20;

// The functions, as the library exports them by name.
using AllocFn = void* (*)(int32_t size);
using MainControlCreateFn = Result (*)(AllocFn alloc, int32_t enumConnectedAdapters);
using MainControlDestroyFn = Result (*)();
using NumberOfAdaptersFn = Result (*)(int32_t* count);
using AdapterInfoFn = Result (*)(AdapterInfo* info, int32_t size);
using AdapterActiveFn = Result (*)(int32_t adapter, int32_t* status);
using DisplayInfoFn = Result (*)(int32_t adapter, int32_t* count, DisplayInfo** info,
                                 int32_t forceDetect);
using NativeAuxFn = Result (*)(int32_t adapter, int32_t display, NativeAuxPacket* packet);
using DdcBlockFn = Result (*)(int32_t adapter, int32_t display, int32_t option,
                              int32_t commandIndex, int32_t sendSize, char* send,
                              int32_t* receiveSize, char* receive);

inline constexpr char kMainControlCreate[] = "ADL_Main_Control_Create";
inline constexpr char kMainControlDestroy[] = "ADL_Main_Control_Destroy";
inline constexpr char kNumberOfAdapters[] = "ADL_Adapter_NumberOfAdapters_Get";
inline constexpr char kAdapterInfo[] = "ADL_Adapter_AdapterInfo_Get";
inline constexpr char kAdapterActive[] = "ADL_Adapter_Active_Get";
inline constexpr char kDisplayInfo[] = "ADL_Display_DisplayInfo_Get";
inline constexpr char kNativeAux[] = "ADL_Display_NativeAUXChannel_Access";
inline constexpr char kDdcBlock[] = "ADL_Display_DDCBlockAccess_Get";

// The allocation ADL fills its returned buffers with, and its release.
void* AdlAlloc(int32_t size);
void AdlFree(void* block);

// Where the backend finds ADL: the vendor's library, or an emulation.
class Library {
  public:
    virtual ~Library() = default;
    // Loads the library (again: each load counts); false when it is absent.
    virtual bool Load() = 0;
    // A function by its exported name; null when the library lacks it.
    virtual void* Resolve(const char* name) = 0;
    // Lets the library go, once per Load.
    virtual void Unload() = 0;
};

// The vendor's library, loaded from the system folder only (absent outside
// Windows).
Library& SystemLibrary();

}  // namespace sorv::adl
