#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorv::linuxdrm {

// One process of the tool that keeps a GPU awake: its id and when it
// started (a process id alone may be reused after it ended).
struct GpuHolder {
    uint32_t pid = 0;
    uint64_t started = 0;  // /proc/<pid>/stat's start time, in clock ticks
    bool operator==(const GpuHolder&) const = default;
};

// What every process of the tool on this machine knows of one GPU's
// power/control: the value there before the first holder came, and who
// holds it now. power/control itself is a flag, so the count lives here.
struct GpuHolding {
    std::string before;  // "auto" or "on"; empty: nobody holds it
    std::vector<GpuHolder> holders;
};

GpuHolder ThisProcess();
// The holder still runs (the same process, not a later one with its id).
bool StillRuns(const GpuHolder& holder);

// A card's holding file in the lock folder, locked for as long as this
// lives: each change of the count is made by one process at a time.
class GpuHoldingFile {
  public:
    // `key` names the card and the kernel it is on. problem says why when
    // it cannot be used (Open returns false).
    bool Open(const std::string& key, std::string& problem);
    ~GpuHoldingFile();
    GpuHoldingFile() = default;
    GpuHoldingFile(const GpuHoldingFile&) = delete;
    GpuHoldingFile& operator=(const GpuHoldingFile&) = delete;

    GpuHolding Read() const;
    bool Write(const GpuHolding& holding);
    // Where it is, to name it.
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace sorv::linuxdrm
