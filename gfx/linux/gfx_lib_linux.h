#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gfx/chip_ports.h"
#include "gfx/gfx_backend.h"
#include "gfx/linux/errno_hints.h"
#include "gfx/linux/gpu_power.h"
#include "gfx/linux/kernel_io.h"

namespace sorv {

class Clock;

// The chip through the Linux kernel's DisplayPort helpers: each DP or eDP
// connector's AUX channel (/dev/drm_dp_aux<N>) and its I2C-over-AUX adapter
// (/dev/i2c-<M>), found through sysfs. No vendor library. The port id is the
// AUX device number plus one, since port 0 means "any port".
class GfxLibLinux final : public GfxBackend, public ChipPortLister {
  public:
    GfxLibLinux(Clock& clock, linuxdrm::KernelIo& kernel);
    ~GfxLibLinux();

    // A connector ("card0-DP-1") the scan takes instead of the port setting.
    void SetConnectorName(const std::string& name) { wantedConnector_ = name; }

    void SetPort(uint32_t portId) override;
    GfxStatus Init() override;
    void Uninit() override;
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;

    struct Connector {
        // card0-DP-1; an AUX device no connector claims is named by its node,
        // drm_dp_aux<N>
        std::string name;
        std::wstring type;   // DP or eDP
        std::string status;  // sysfs "status", a hint; empty without a connector
        int aux = -1;        // /dev/drm_dp_aux<aux>
        int i2c = -1;        // /dev/i2c-<i2c>, -1 without one
        std::string card{};  // card0; empty for an AUX device no connector claims
    };
    // Each connector's port, in the scan's order.
    std::vector<uint32_t> PortIds() override;
    std::string PortName(uint32_t port) override;

    // Every DP and eDP connector sysfs lists, in name order, then every AUX
    // device no connector folder holds (nouveau parents them nowhere).
    std::vector<Connector> FindConnectors();
    // Cards that may suspend themselves mid-run and could not be kept
    // awake (not root), with the errno.
    const std::vector<std::pair<linuxdrm::GpuPower, int>>& GpusLeftAsleep() const {
        return awake_.Refused();
    }
    // What keeping the GPUs awake found (a run that died holding one).
    const std::vector<std::string>& GpuNotices() const { return awake_.Notices(); }
    // What the last scan found may end a run on its port, said before it.
    const std::vector<std::wstring>& RunRisks() const { return risks_; }
    // A running fwupd (it probes DP AUX devices too), or 0.
    int FwupdPid() { return linuxdrm::FwupdPid(kernel_); }

    // The port id of an AUX device number, and back.
    static uint32_t PortOfAux(int aux) { return static_cast<uint32_t>(aux) + 1; }
    // The type ("DP", "eDP") of a connector name the scan takes
    // (card<C>-<TYPE>-<K>), or empty.
    static std::string DpConnectorType(const std::string& name);

  private:
    GfxStatus OpenPort(const Connector& c);
    GfxStatus OpenDdc(const wchar_t* operation);
    void AddAuxOnlyPorts(std::vector<Connector>& found);
    void ClosePort();
    // `fromKernel`: the errno is the kernel's, and its hint follows.
    GfxStatus Fail(int error, const std::wstring& what, bool fromKernel = true);
    GfxStatus Transfer(bool write, uint32_t address, uint8_t* data, int32_t length);
    std::map<int, long> SilentPorts(const std::vector<Connector>& connectors,
                                    const std::function<bool(const Connector&)>& isWanted);
    long AfterLineBack(bool write, uint8_t* data, uint32_t length, uint32_t address, long failed);
    const linuxdrm::DriverSeen& Seen();
    std::wstring RiskOfNoSink(const Connector& c);

    Clock& clock_;
    linuxdrm::KernelIo& kernel_;
    bool initialised_ = false;
    std::string wantedConnector_;
    Connector current_;
    bool selected_ = false;
    int auxHandle_ = -1;
    int i2cHandle_ = -1;
    bool answered_ = false;  // the open port answered in this run
    std::optional<linuxdrm::DriverSeen> seen_;
    std::vector<std::wstring> risks_;
    bool noticesShown_ = false;
    linuxdrm::KeepGpusAwake awake_;
};

}  // namespace sorv
