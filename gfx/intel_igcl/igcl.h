#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/driver_library.h"

// Our own description of the part of the Intel Graphics Control Library
// (IGCL, ControlLib.dll) that the IGCL backend uses: nine exports found by
// name, and the structures they fill, byte for byte on x64.

namespace sorv::igcl {

using Result = uint32_t;
inline constexpr Result kSuccess = 0;
inline constexpr Result kStillOpenByAnotherCaller = 1;  // ctlClose: success, still in use
inline constexpr Result kNotInitialized = 0x40000001;   // library not loaded, or export missing
inline constexpr Result kDeviceLost = 0x40000003;
inline constexpr Result kOutOfDeviceMemory = 0x40000005;
inline constexpr Result kInsufficientPermissions = 0x40000006;
inline constexpr Result kUninitialized = 0x40000008;
inline constexpr Result kUnsupportedVersion = 0x40000009;
inline constexpr Result kUnsupportedFeature = 0x4000000A;
inline constexpr Result kInvalidArgument = 0x4000000B;
inline constexpr Result kInvalidNullHandle = 0x4000000D;
inline constexpr Result kInvalidNullPointer = 0x4000000E;
inline constexpr Result kInvalidSize = 0x4000000F;
inline constexpr Result kNotImplemented = 0x40000015;
inline constexpr Result kKmdCall = 0x40000017;
inline constexpr Result kInvalidOperationType = 0x4000001A;
inline constexpr Result kLoad = 0x40000026;
inline constexpr Result kDeviceUnavailable = 0x40000027;
inline constexpr Result kUnknown = 0x4000FFFF;
inline constexpr Result kRetryOperation = 0x40010000;
inline constexpr Result kInvalidAuxAccessFlag = 0x48000001;
inline constexpr Result kDisplayNotAttached = 0x48000003;
inline constexpr Result kDisplayNotActive = 0x48000004;
inline constexpr Result kAuxDefer = 0x48000013;
inline constexpr Result kAuxTimeout = 0x48000014;
inline constexpr Result kAuxIncompleteWrite = 0x48000015;
inline constexpr Result kI2cAuxStatusUnknown = 0x48000016;
inline constexpr Result kI2cAuxUnsuccessful = 0x48000017;

// Opaque handles, pointers to the library.
using ApiHandle = void*;
using AdapterHandle = void*;
using OutputHandle = void*;

inline constexpr uint32_t MakeVersion(uint32_t major, uint32_t minor) {
    return major << 16 | minor;
}
inline constexpr uint32_t kApiVersion = MakeVersion(1, 1);

struct InitArgs {
    uint32_t size;
    uint8_t version;
    uint32_t appVersion;
    uint32_t flags;
    uint32_t supportedVersion;   // out: the library's API version
    uint8_t applicationUid[16];  // all zero: the default application
};
static_assert(sizeof(InitArgs) == 36 && offsetof(InitArgs, appVersion) == 8 &&
              offsetof(InitArgs, applicationUid) == 20);

struct AdapterProperties {
    uint32_t size;
    uint8_t version;  // 2 asked first; 0 after kUnsupportedVersion
    void* deviceId;   // a buffer for the adapter's LUID
    uint32_t deviceIdSize;
    uint32_t deviceType;  // 1: graphics
    uint32_t subfunctionFlags;
    uint64_t driverVersion;
    uint64_t firmwareVersion[3];
    uint32_t pciVendorId;
    uint32_t pciDeviceId;
    uint32_t revisionId;
    uint32_t execution[3];
    char name[100];  // not always terminated
    uint32_t adapterFlags;
    uint32_t frequency;
    uint16_t pciSubsystemId;
    uint16_t pciSubsystemVendorId;
    uint8_t busDeviceFunction[3];
    uint32_t xeCores;
    uint8_t reserved[108];
};
static_assert(sizeof(AdapterProperties) == 320 && offsetof(AdapterProperties, deviceId) == 8 &&
              offsetof(AdapterProperties, deviceType) == 20 &&
              offsetof(AdapterProperties, driverVersion) == 32 &&
              offsetof(AdapterProperties, pciVendorId) == 64 &&
              offsetof(AdapterProperties, name) == 88 &&
              offsetof(AdapterProperties, adapterFlags) == 188 &&
              offsetof(AdapterProperties, busDeviceFunction) == 200 &&
              offsetof(AdapterProperties, xeCores) == 204);
inline constexpr uint32_t kDeviceTypeGraphics = 1;
inline constexpr uint32_t kIntelVendorId = 0x8086;

struct alignas(8) DisplayProperties {
    uint32_t size;
    uint8_t version;
    uint32_t encoderId;  // Windows' display encoder ID, the port's number here
    uint8_t encoderHandleRest[12];
    uint32_t type;  // OutputType
    uint32_t muxType;
    uint32_t converterOutput;
    uint8_t supportedSpec[3];
    uint32_t bpcFlags;
    uint32_t converterType;
    uint32_t configFlags;
    uint32_t featureEnabled;
    uint32_t featureSupported;
    uint32_t advancedEnabled;
    uint32_t advancedSupported;
    uint32_t padding;
    uint8_t timing[64];
    uint32_t reserved[16];
};
static_assert(sizeof(DisplayProperties) == 200 && offsetof(DisplayProperties, encoderId) == 8 &&
              offsetof(DisplayProperties, type) == 24 &&
              offsetof(DisplayProperties, supportedSpec) == 36 &&
              offsetof(DisplayProperties, configFlags) == 48 &&
              offsetof(DisplayProperties, timing) == 72 &&
              offsetof(DisplayProperties, reserved) == 136);

enum OutputType : uint32_t {
    kOutputInvalid = 0,
    kOutputDisplayPort = 1,
    kOutputHdmi = 2,
    kOutputDvi = 3,
    kOutputMipi = 4,
    kOutputCrt = 5,
};
enum MuxType : uint32_t { kMuxNative = 0, kMuxThunderbolt = 1, kMuxTypeC = 2, kMuxUsb4 = 3 };
inline constexpr uint32_t kConfigActive = 0x1;
inline constexpr uint32_t kConfigAttached = 0x2;
inline constexpr uint32_t kFeaturePsr = 0x4;

struct AuxAccessArgs {
    uint32_t size;
    uint8_t version;
    uint32_t opType;
    uint32_t flags;
    uint32_t address;  // DPCD address, or the 8-bit I2C address
    uint64_t rad;      // MST route: reserved, 0
    uint32_t portId;   // reserved, 0
    uint32_t dataSize;
    uint8_t data[132];
};
static_assert(sizeof(AuxAccessArgs) == 176 && offsetof(AuxAccessArgs, opType) == 8 &&
              offsetof(AuxAccessArgs, address) == 16 && offsetof(AuxAccessArgs, rad) == 24 &&
              offsetof(AuxAccessArgs, dataSize) == 36 && offsetof(AuxAccessArgs, data) == 40);
inline constexpr uint32_t kOpRead = 1;
inline constexpr uint32_t kOpWrite = 2;
inline constexpr uint32_t kAuxNative = 0x1;
inline constexpr uint32_t kAuxI2c = 0x2;     // I2C over AUX, stop after this request
inline constexpr uint32_t kAuxI2cMot = 0x4;  // I2C over AUX, middle of transaction

// The exports, by name.
using InitFn = Result (*)(InitArgs* args, ApiHandle* api);
using CloseFn = Result (*)(ApiHandle api);
using EnumerateDevicesFn = Result (*)(ApiHandle api, uint32_t* count, AdapterHandle* adapters);
using DevicePropertiesFn = Result (*)(AdapterHandle adapter, AdapterProperties* properties);
using EnumerateOutputsFn = Result (*)(AdapterHandle adapter, uint32_t* count,
                                      OutputHandle* outputs);
using DisplayPropertiesFn = Result (*)(OutputHandle output, DisplayProperties* properties);
using AuxAccessFn = Result (*)(OutputHandle output, AuxAccessArgs* args);

inline constexpr char kInit[] = "ctlInit";
inline constexpr char kClose[] = "ctlClose";
inline constexpr char kEnumerateDevices[] = "ctlEnumerateDevices";
inline constexpr char kDeviceProperties[] = "ctlGetDeviceProperties";
inline constexpr char kEnumerateOutputs[] = "ctlEnumerateDisplayOutputs";
inline constexpr char kDisplayProperties[] = "ctlGetDisplayProperties";
inline constexpr char kAuxAccess[] = "ctlAUXAccess";

// Where the backend finds IGCL: the driver's library, or an emulation.
using Library = DriverLibrary;

// The driver's ControlLib.dll, from the system folder only (absent outside
// Windows).
Library& SystemLibrary();

}  // namespace sorv::igcl
