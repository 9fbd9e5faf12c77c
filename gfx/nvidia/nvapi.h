#pragma once

#include <cstdint>

// Our own description of the part of NVIDIA's driver API (NVAPI) that the
// NVIDIA backend uses: entry points found by interface ID through the
// library's query function, and the blocks they take, byte for byte.

namespace sorv::nvapi {

using Status = int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kError = -1;
inline constexpr Status kLibraryNotFound = -2;
inline constexpr Status kNoImplementation = -3;
inline constexpr Status kNvidiaDeviceNotFound = -6;
// What our emulated driver answers to a bad call; the backend relies on
// nothing but non-zero.
inline constexpr Status kInvalidArgument = -5;
inline constexpr Status kBadHandle = -8;
inline constexpr Status kIncompatibleStructVersion = -9;

// Handles the driver hands out; pointer-sized, as the driver's own are.
using Handle = uintptr_t;

inline constexpr int kMaxPhysicalGpus = 64;

enum InterfaceId : uint32_t {
    kInitialize = 0x0150E828,
    kEnumPhysicalGpus = 0xE5AC921F,
    kGetConnectedDisplayIds = 0x0078DBA2,
    kGetFullName = 0xCEEE8E9F,
    kGetDriverAndBranchVersion = 0x2926AAAD,
    kGetDisplayHandleFromDisplayId = 0x96437923,
    kGetAssociatedDisplayOutputId = 0xD995937E,
    kGetConnectorInfo = 0x4ECA2C10,
    kGetDisplayPortInfo = 0xC64FF367,
    kQueryDpTopology = 0x086418CD,
    kDpAuxChannel = 0x8EB56969,
};

// Version words: size in the low half, version in the high half.
constexpr uint32_t StructVersion(uint32_t size, uint32_t version) {
    return version << 16 | size;
}

// One connected display (16 bytes); the version word in the first entry only.
struct DisplayIdEntry {
    uint32_t version;
    uint32_t connectorKind;
    uint32_t displayId;
    uint32_t flags;
};
static_assert(sizeof(DisplayIdEntry) == 16);
inline constexpr uint32_t kDisplayIdVersion = StructVersion(16, 1);
inline constexpr uint32_t kDisplayMstRoot = 1u << 1;
inline constexpr uint32_t kDisplayConnected = 1u << 17;

// The connectors of a GPU output (44 bytes).
struct ConnectorInfo {
    uint32_t version;
    uint32_t reserved;
    uint32_t count;
    struct {
        uint32_t type;
        uint32_t reserved;
    } connectors[4];
};
static_assert(sizeof(ConnectorInfo) == 44);
inline constexpr uint32_t kConnectorInfoVersion = StructVersion(44, 1);

// DisplayPort information of an output (44 bytes): bit 0 of the last word.
struct DisplayPortInfo {
    uint32_t version;
    uint8_t unused[36];
    uint32_t flags;
};
static_assert(sizeof(DisplayPortInfo) == 44);
inline constexpr uint32_t kDisplayPortInfoVersion = StructVersion(44, 2);
inline constexpr uint32_t kIsDisplayPort = 1u << 0;

// A node of a DisplayPort topology (112 bytes); the version word in the
// first record only.
struct TopologyNode {
    uint32_t version;
    uint8_t unused[12];
    uint8_t nodeAddress[64];
    uint8_t unused2[24];
    int32_t nodeType;
    uint32_t reserved;
};
static_assert(sizeof(TopologyNode) == 112);
inline constexpr uint32_t kTopologyNodeVersion = StructVersion(112, 1);

// One DP AUX transfer of at most 16 bytes (104 bytes).
struct AuxRequest {
    uint32_t version;
    uint32_t displayId;
    uint32_t command;
    uint32_t address;
    uint8_t data[16];
    uint32_t length;  // bytes - 1
    uint32_t replyStatus;
    uint8_t nodeAddress[64];
};
static_assert(sizeof(AuxRequest) == 104);
inline constexpr uint32_t kAuxRequestVersion = StructVersion(104, 2);

enum AuxCommand : uint32_t {
    kAuxNativeWrite = 0,
    kAuxNativeRead = 1,
    kAuxI2cWriteLast = 2,
    kAuxI2cReadLast = 3,
    kAuxI2cWriteMore = 5,
    kAuxI2cReadMore = 6,
};
enum AuxReplyStatus : uint32_t { kReplyDone = 0, kReplyFailed = 1, kReplyDeferred = 2 };

// The entry points, as the query function hands them out.
using QueryInterfaceFn = void* (*)(uint32_t id);
using InitializeFn = Status (*)();
using EnumPhysicalGpusFn = Status (*)(Handle gpus[kMaxPhysicalGpus], uint32_t* count);
using GetConnectedDisplayIdsFn = Status (*)(Handle gpu, DisplayIdEntry* entries, uint32_t* count,
                                            uint32_t flags);
using GetFullNameFn = Status (*)(Handle gpu, char name[64]);
using GetDriverAndBranchVersionFn = Status (*)(uint32_t* version, char branch[64]);
using GetDisplayHandleFn = Status (*)(uint32_t displayId, Handle* display);
using GetOutputIdFn = Status (*)(Handle display, uint32_t* outputId);
using GetConnectorInfoFn = Status (*)(Handle gpu, uint32_t outputId, ConnectorInfo* info);
using GetDisplayPortInfoFn = Status (*)(Handle display, uint32_t outputId, DisplayPortInfo* info);
using QueryDpTopologyFn = Status (*)(uint32_t displayId, TopologyNode* nodes, uint32_t* count);
using DpAuxChannelFn = Status (*)(Handle display, AuxRequest* request, uint32_t size);

// Where the backend finds NVAPI: the vendor's library, or an emulation.
class Library {
  public:
    virtual ~Library() = default;
    // Loads the library once; 0, or kLibraryNotFound.
    virtual Status Load() = 0;
    // The library's query function; null before a successful Load.
    virtual QueryInterfaceFn Query() = 0;
};

// The vendor's library, loaded from the system folder only (absent outside
// Windows).
Library& SystemLibrary();

}  // namespace sorv::nvapi
