/*
 * Answers graphics access calls from simulated chips instead of a driver. Chips are attached as
 * ports, and SetPort or a successful ScanPorts chooses the current one. Reads and writes are cut
 * into pieces, and each piece goes through Transact, which checks that Init has run and a port is
 * chosen, repeats deferred transfers and records the error. ScanPorts moves the current port along
 * while it probes, so it shares that state with ordinary transfers.
 */
#include "gfx/sim/gfx_lib_sim.h"

#include <fmt/xchar.h>

#include "gfx/aux_pieces.h"
#include "gfx/chip_probe.h"

namespace sorv {
namespace {

// Status codes of the simulated driver, recorded as errorCode.
constexpr int32_t kSimNotInitialised = -1;
constexpr int32_t kSimNack = 0x20;
constexpr int32_t kSimDeferExhausted = 0x21;
constexpr int32_t kSimNoReply = 0x22;
constexpr int32_t kSimNoPort = 0x23;

// A DisplayPort source retries a deferred transaction this many times.
constexpr int kDeferRetries = 7;

struct ReplyText {
    sim::AuxReply reply;
    int32_t code;
    const wchar_t* reason;
};
// A failing reply needs a row here: Transact takes both the error code and the text from it.
constexpr ReplyText kReplyTexts[] = {
    {sim::AuxReply::Nack, kSimNack, L"NACK"},
    {sim::AuxReply::Defer, kSimDeferExhausted, L"DEFER"},
    {sim::AuxReply::NoReply, kSimNoReply, L"no reply"},
};

}  // namespace

GfxLibSim::GfxLibSim(Clock& clock) : clock_(clock) {}

// The id of a port is its place in this list plus one, so the order of attaching fixes the ids.
void GfxLibSim::AttachChip(sim::ChipModel* chip, std::wstring type) {
    ports_.push_back({chip, std::move(type)});
}

// The id is not checked here; one without a chip makes the next transfer fail with kSimNoPort.
void GfxLibSim::SetPort(uint32_t portId) {
    current_ = portId;
}

GfxStatus GfxLibSim::Init() {
    vendorName = L"Simulator";
    initialised_ = true;
    return GFX_OK;
}

// Ports and the current choice are kept, so a later Init carries on with them.
void GfxLibSim::Uninit() {
    initialised_ = false;
}

sim::ChipModel* GfxLibSim::Chip() {
    return current_ >= 1 && current_ <= ports_.size() ? ports_[current_ - 1].chip : nullptr;
}

template <class Transfer>
GfxStatus GfxLibSim::Transact(const wchar_t* operation, Transfer transfer) {
    if (!initialised_) {
        RecordGfxError(error_, kSimNotInitialised,
                       fmt::format(L"{}... failed! (not initialised)", operation));
        return GFX_DRIVER_ERROR;
    }
    sim::ChipModel* chip = Chip();
    if (chip == nullptr) {
        RecordGfxError(error_, kSimNoPort, fmt::format(L"{}... failed! (no port)", operation));
        return GFX_DRIVER_ERROR;
    }
    sim::AuxReply reply = transfer(*chip);
    // With 7 retries a transfer runs at most 8 times, so the callable must bear being repeated
    // with the same arguments. A reply still deferred after that is recorded as
    // kSimDeferExhausted.
    for (int retry = 0; reply == sim::AuxReply::Defer && retry < kDeferRetries; ++retry) {
        reply = transfer(*chip);
    }
    if (reply == sim::AuxReply::Ack) return GFX_OK;
    for (const ReplyText& r : kReplyTexts) {
        if (r.reply == reply) {
            RecordGfxError(error_, r.code, fmt::format(L"{}... failed! ({})", operation, r.reason));
        }
    }
    return GFX_DRIVER_ERROR;
}

GfxStatus GfxLibSim::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    return ForEachAuxPiece(address, buffer, length, [&](uint32_t a, int32_t offset, int32_t size) {
        return Transact(L"NativeAuxRead", [&](sim::ChipModel& chip) {
            return chip.NativeRead(a, buffer + offset, static_cast<uint32_t>(size));
        });
    });
}

GfxStatus GfxLibSim::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    return ForEachAuxPiece(address, data, length, [&](uint32_t a, int32_t offset, int32_t size) {
        return Transact(L"NativeAuxWrite", [&](sim::ChipModel& chip) {
            return chip.NativeWrite(a, data + offset, static_cast<uint32_t>(size));
        });
    });
}

GfxStatus GfxLibSim::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    return ForEachAuxPiece(0, data, length, [&](uint32_t, int32_t offset, int32_t size) {
        // Tells the chip that the same write goes on: 20 bytes cut into 16 and 4 give true for the
        // first piece (16 < 20) and false for the last (20 < 20).
        const bool more = offset + size < length;
        return Transact(L"DdcAuxWrite", [&](sim::ChipModel& chip) {
            return chip.DdcWrite(ddcAddress, data + offset, static_cast<uint32_t>(size), more);
        });
    });
}

// The reply buffer must hold GetMaxReplySize() bytes, since *length is only written, never read as
// a capacity. A failed transaction leaves *length alone; a bad reply has already set it.
GfxStatus GfxLibSim::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    uint32_t got = 0;
    const GfxStatus status = Transact(L"DdcAuxRead", [&](sim::ChipModel& chip) {
        return chip.DdcRead(ddcAddress, reply, GetMaxReplySize(), &got);
    });
    if (status != GFX_OK) return status;
    *length = static_cast<int32_t>(got);
    // The reply starts with the address of the device that sent it.
    if (got == 0 || reply[0] != ddcAddress) return GFX_BAD_REPLY;
    return GFX_OK;
}

std::vector<uint32_t> GfxLibSim::PortIds() {
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= ports_.size(); ++id)
        ids.push_back(id);
    return ids;
}

GfxStatus GfxLibSim::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                               std::wstring& output) {
    error_.Clear();
    output.clear();
    probeMode_ = mode;
    adapterName = L"Sorv chip simulator";
    // Kept so that a scan that finds nothing leaves the earlier choice in place.
    const uint32_t previous = current_;
    // A null portSetting or a value of 0 means every port is tried, in id order, and the first
    // chip found wins.
    const uint32_t wanted = portSetting != nullptr ? *portSetting : 0;
    for (uint32_t id = 1; id <= ports_.size(); ++id) {
        if (wanted != 0 && wanted != id) continue;
        // Transfers go to the chip of current_, so it has to move before the probe; on success it
        // simply stays there.
        current_ = id;
        // Cleared for each port, so the line written for a failure can't show the error of the
        // port before.
        error_.Clear();
        const GfxStatus status =
            ProbeChip(ProbeTarget(), error_, clock_, kSimulatorProbe, probeMode_, ddcAddress);
        if (status == GFX_OK) {
            output += fmt::format(L"  Port {} ({}): Sorv chip found\r\n", id, ports_[id - 1].type);
            if (portSetting != nullptr) *portSetting = id;
            portType = ports_[id - 1].type;
            portStatus.clear();
            return GFX_OK;
        }
        output += fmt::format(L"  Port {} ({}): query error {}: {}\r\n", id, ports_[id - 1].type,
                              static_cast<int32_t>(status), error_.errorText);
    }
    // A wanted port within range has its query error line already. Asking for 5 when there are 2
    // skips both in the loop, and this line says why.
    if (ports_.empty() || (wanted != 0 && wanted > ports_.size())) {
        output += L"  No simulated port found\r\n";
    }
    current_ = previous;
    return GFX_NOT_FOUND;
}

}  // namespace sorv
