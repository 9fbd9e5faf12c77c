#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gfx/gfx_lib.h"

namespace sorv {

// A backend whose scan takes the port setting it is given, and that can say
// which ports it has: then a station asks each one for the chip, where the
// scan alone stops at the first.
class ChipPortLister {
  public:
    virtual std::vector<uint32_t> PortIds() = 0;
    // What the platform calls a port, where that outlives its number (a
    // Linux connector: AUX numbers move on hotplug); empty otherwise.
    virtual std::string PortName(uint32_t /*port*/) { return {}; }

  protected:
    ~ChipPortLister() = default;
};

// A backend whose scan meets several chips but keeps one, as its vendor's
// rules say: asked to, it scans on past the first, says where the chip
// answered, and moves to another of those ports.
class ChipPortCollector {
  public:
    virtual void CollectAllPorts(bool all) = 0;
    // After a successful scan: every port where the chip answered, in order.
    virtual std::vector<uint32_t> FoundPorts() const = 0;
    virtual bool UseFoundPort(uint32_t port) = 0;

  protected:
    ~ChipPortCollector() = default;
};

// The ports a collecting scan found the chip on, with each port's type.
class FoundPortList {
  public:
    void Clear() { found_.clear(); }
    void Add(uint32_t port, std::wstring type) { found_.emplace_back(port, std::move(type)); }
    std::vector<uint32_t> Ports() const;
    // Moves a backend to a port the scan found: its port and type set;
    // false, and nothing changed, for a port it did not find.
    bool Select(uint32_t port, uint32_t& current, std::wstring& type) const;
    const std::vector<std::pair<uint32_t, std::wstring>>& All() const { return found_; }

  private:
    std::vector<std::pair<uint32_t, std::wstring>> found_;
};

// The ports with a chip behind an initialised backend, scanned through `via`
// (the backend itself, or a wrapper over it): each listed port scanned
// alone, or, for a backend that cannot list them, the one its scan finds
// (none: empty). The report gets the scans' lines.
std::vector<uint32_t> FindChipPorts(GfxLib& backend, GfxLib& via, int32_t mode, uint8_t ddcAddress,
                                    std::wstring& report);
// Scans an initialised backend through `via` (the backend itself, or a
// wrapper over it that watches the traffic) and leaves it on that port,
// where the chip must answer; false when it does not.
bool ScanChipPort(GfxLib& backend, GfxLib& via, uint32_t port, int32_t mode, uint8_t ddcAddress,
                  std::wstring& report);

// The Intel scans' last line when the chip was not found: the port the
// user set (hexadecimal), or none.
std::wstring UnfoundPortLine(uint32_t portSetting);

}  // namespace sorv
