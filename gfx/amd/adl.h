#pragma once

#include <cstdint>

#include "gfx/driver_library.h"

// Our own description of the part of the AMD Display Library (ADL) that the
// AMD backend uses: eight functions found by name, and the records they
// fill, byte for byte.

namespace sorv::adl {

// ADL's own result codes. Every function's caller takes only kOk as
// success: the warnings 1..4 ("OK, but...") leave it unsaid whether the
// transfer or the query was done, so a run stops on them as on an error.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kOkWarning = 1;
inline constexpr Result kOkNoUpdate = 2;
inline constexpr Result kOkRestart = 3;
inline constexpr Result kOkWait = 4;
inline constexpr Result kErr = -1;
inline constexpr Result kErrNotInit = -2;
inline constexpr Result kErrInvalidParam = -3;
inline constexpr Result kErrInvalidParamSize = -4;
inline constexpr Result kErrInvalidAdlIdx = -5;
inline constexpr Result kErrInvalidControllerIdx = -6;
inline constexpr Result kErrInvalidDisplayType = -7;
inline constexpr Result kErrNotSupported = -8;
inline constexpr Result kErrNullPointer = -9;
inline constexpr Result kErrDisabledAdapter = -10;
inline constexpr Result kErrInvalidCallback = -11;
inline constexpr Result kErrResourceConflict = -12;
// Ours, outside ADL's range: the library lacks the function.
inline constexpr Result kEntryPointMissing = -1000;

// The convention ADL calls its allocation callback with; the same as the
// default on x64, the only target the programs are built for.
#ifdef _WIN32
#define SORV_ADL_CALLBACK __stdcall
#else
#define SORV_ADL_CALLBACK
#endif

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
inline constexpr int32_t kConnectorUsbTypeC = 18;  // DisplayPort alternate mode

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

// DDC block access option: send to the immediate device (the display's own
// DDC target; behind MST, the first branch).
inline constexpr int32_t kDdcSendToImmediateDevice = 0x20;

// The functions, as the library exports them by name.
using AllocFn = void*(SORV_ADL_CALLBACK*)(int32_t size);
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
void* SORV_ADL_CALLBACK AdlAlloc(int32_t size);
void AdlFree(void* block);

// Where the backend finds ADL: the vendor's library, or an emulation.
using Library = DriverLibrary;

// The vendor's library, loaded from the system folder only (absent outside
// Windows).
Library& SystemLibrary();

}  // namespace sorv::adl
