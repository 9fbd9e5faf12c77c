#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gfx/chip_ports.h"
#include "gfx/gfx_error.h"
#include "gfx/gfx_lib.h"
#include "gfx/replay/trace_reader.h"

namespace sorv {

class Clock;

// Stands in for the backend a trace was recorded on: each request must be
// the next recorded one (kind, address, length, and a write's bytes) and gets
// the recorded reply, status and error. The scan's own probes are the
// recorded backend's business and are passed over; its result is served.
// Time follows the recording, so timeouts fall as they fell.
class GfxLibReplay final : public GfxLib, public ChipPortCollector {
  public:
    GfxLibReplay(Clock& clock, RecordedTrace trace, std::unique_ptr<TraceLines> lines);

    void SetPort(uint32_t) override {}
    GfxStatus Init() override;
    void Uninit() override {}
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    uint16_t GetMaxReplySize() override { return maxReply_; }
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;
    void ClearError() override { error_.Clear(); }
    int32_t GetErrorCode() override { return error_.errorCode; }
    std::wstring GetErrorText() override { return error_.errorText; }

    // The recorded run's scan kept one port, and the run then moved to the
    // port it drove: the replay moves there too, and nowhere else.
    void CollectAllPorts(bool) override {}
    std::vector<uint32_t> FoundPorts() const override;
    bool UseFoundPort(uint32_t port) override { return port != 0 && port == trace_.port; }

    // How the replay went, for the run's report: every record served, or
    // where and how the run left the recording.
    std::string Summary();
    bool Diverged() const { return !mismatch_.empty(); }
    bool AllServed() const { return next_ == trace_.records; }
    std::optional<int> RecordedExit() const { return trace_.exitCode; }
    // The end record's line, 0 when the trace has none.
    size_t EndLine() const { return trace_.endLine; }

  private:
    // The next record, if it is of this kind; else the mismatch is noted.
    const TraceRecord* Next(const char* kind, uint32_t address, int32_t length,
                            const uint8_t* bytes, size_t count);
    GfxStatus Served(const TraceRecord& r);
    // Record i of the trace, read now if it was not yet; nullptr past the end.
    const TraceRecord* Record(size_t i);
    void FollowTime(const TraceRecord& r);

    Clock& clock_;
    RecordedTrace trace_;
    TraceRecords records_;
    size_t next_ = 0;
    uint16_t maxReply_ = 16;
    GfxErrorState error_;
    std::string mismatch_;
    bool failureSignalSent_ = false;
    bool wrote_ = false;  // a write of the run was served
    bool timeSet_ = false;
    double recordedStartMs_ = 0;
    int64_t replayStart_ = 0;
};

}  // namespace sorv
