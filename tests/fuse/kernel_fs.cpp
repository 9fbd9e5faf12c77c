// Answers file-system requests under a mount point by calling a linuxdrm::KernelIo. The
// constructor mounts and starts a thread running fuse_loop(), which calls the callbacks below; the
// layer must therefore outlive the KernelFs. GetAttr probes the layer to tell what a path is, and
// Open stores in fi->fh either the layer's handle or kTextHandle, which Read, Write and Release
// then go by. The destructor ends the loop with a lookup of kStopPath and joins the thread before
// it unmounts. FUSE_USE_VERSION must come before <fuse.h>, which picks its API by it.
#define FUSE_USE_VERSION 31
#include "tests/fuse/kernel_fs.h"

#include <fuse.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace sorv::test {
namespace {

// A handle that is a sysfs text file, not a device the layer opened.
constexpr uint64_t kTextHandle = UINT64_MAX;
// Looking this up ends the loop; a name never looked up before always reaches
// it, never the kernel's cache.
constexpr char kStopPath[] = "/.unmounting";

// Works only inside a callback, where FUSE has a context. private_data is the pointer given to
// fuse_new(); adding an init operation would replace it with what init returns.
linuxdrm::KernelIo& Kernel() {
    return *static_cast<linuxdrm::KernelIo*>(fuse_get_context()->private_data);
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    // Asked for by the unmount: the loop answers, then ends.
    if (std::strcmp(path, kStopPath) == 0) {
        fuse_exit(fuse_get_context()->fuse);
        return -ENOENT;
    }
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    linuxdrm::KernelIo& k = Kernel();
    std::vector<std::string> names;
    std::string text;
    linuxdrm::NodeOwner owner;
    // The first probe to return 0 decides the type, so the order matters: a path that can be
    // listed is a folder whatever the later calls would say.
    if (k.List(path, names) == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (k.ReadLink(path, text) == 0) {
        st->st_mode = S_IFLNK | 0777;
        st->st_size = static_cast<off_t>(text.size());
    } else if (k.Stat(path, owner) == 0) {
        // A regular file: FUSE mounts are nodev, so a device node would not open.
        st->st_mode = S_IFREG | owner.mode;
        st->st_uid = 0;
        // A group this machine does not have falls back to gid 0.
        const group* g = getgrnam(owner.group.c_str());
        st->st_gid = g != nullptr ? g->gr_gid : 0;
    } else if (k.ReadText(path, text) == 0) {
        // Writable as sysfs's power/control is; the kernel says which may be.
        st->st_mode = S_IFREG | 0644;
        st->st_size = static_cast<off_t>(text.size());
    } else {
        return -ENOENT;
    }
    // Only the folder branch sets a link count; the others are raised from 0 to 1 here.
    st->st_nlink = std::max<nlink_t>(st->st_nlink, 1);
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    // Offset 0 in each fill() hands over the whole listing in one call, which is why the offset
    // parameter goes unused.
    fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    std::vector<std::string> names;
    // The layer returns a positive errno here and FUSE wants it negative, so ENOENT goes back as
    // -ENOENT.
    if (const int error = Kernel().List(path, names)) return -error;
    for (const std::string& name : names)
        fill(buffer, name.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
    std::string target;
    if (const int error = Kernel().ReadLink(path, target)) return -error;
    // Leaves room for the terminator: with a size of 8, at most 7 characters of the target are
    // copied and a longer one is cut.
    const size_t n = std::min(target.size(), size - 1);
    std::memcpy(buffer, target.data(), n);
    buffer[n] = '\0';
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    linuxdrm::NodeOwner owner;
    // Every transfer reaches the layer as it was asked: no page cache.
    fi->direct_io = 1;
    // What Stat() does not know as a device node is tried as a text file. It is read once here
    // only so that an error shows at open.
    if (Kernel().Stat(path, owner) != 0) {
        std::string text;
        if (const int error = Kernel().ReadText(path, text)) return -error;
        fi->fh = kTextHandle;
        return 0;
    }
    const int handle = Kernel().Open(path);
    // A negative result is already in the form FUSE expects, unlike the errors negated above.
    if (handle < 0) return handle;
    fi->fh = static_cast<uint64_t>(handle);
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (fi->fh == kTextHandle) {
        std::string text;
        // The text is fetched anew for each read, so a reader sees the current value. With 10
        // bytes of text, a read of 100 at offset 8 returns 2, and one at offset 10 returns 0, the
        // end of the file.
        if (const int error = Kernel().ReadText(path, text)) return -error;
        if (static_cast<size_t>(offset) >= text.size()) return 0;
        const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, text.data() + offset, n);
        return static_cast<int>(n);
    }
    // The result is passed on unchanged, so a short count or a negative errno reaches the caller
    // as the layer gave it.
    return static_cast<int>(
        Kernel().PRead(static_cast<int>(fi->fh), reinterpret_cast<uint8_t*>(buffer),
                       static_cast<uint32_t>(size), static_cast<uint32_t>(offset)));
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (fi->fh == kTextHandle) {
        // Each write is taken as a whole new value and its offset is ignored. Success reports the
        // full size, so the caller does not send a remainder.
        const int error = Kernel().WriteText(path, std::string(buffer, size));
        return error != 0 ? -error : static_cast<int>(size);
    }
    return static_cast<int>(
        Kernel().PWrite(static_cast<int>(fi->fh), reinterpret_cast<const uint8_t*>(buffer),
                        static_cast<uint32_t>(size), static_cast<uint32_t>(offset)));
}

int Release(const char*, fuse_file_info* fi) {
    // A text file opened nothing in the layer, so there is nothing to close.
    if (fi->fh != kTextHandle) Kernel().Close(static_cast<int>(fi->fh));
    return 0;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.readlink = ReadLink;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    return ops;
}

}  // namespace

struct KernelFs::State {
    std::string mountPoint;
    // Null when construction failed, which tells the destructor that there is nothing to stop or
    // unmount.
    fuse* session = nullptr;
    bool mounted = false;
    std::string problem;
    std::thread loop;
};

// Does not throw on a FUSE failure: it records the problem and leaves mounted false.
KernelFs::KernelFs(linuxdrm::KernelIo& kernel, const std::string& mountPoint)
    : state_(std::make_unique<State>()) {
    state_->mountPoint = mountPoint;
    const fuse_operations ops = Operations();
    char name[] = "sorv-kernel-fs";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    // FUSE copies the operations table, so the local ops may go out of scope while the loop runs.
    state_->session = fuse_new(&args, &ops, sizeof ops, &kernel);
    fuse_opt_free_args(&args);
    if (state_->session == nullptr) {
        state_->problem = "fuse_new failed";
        return;
    }
    if (fuse_mount(state_->session, mountPoint.c_str()) != 0) {
        state_->problem =
            "mounting on " + mountPoint + " failed (no /dev/fuse, or no right to mount)";
        fuse_destroy(state_->session);
        state_->session = nullptr;
        return;
    }
    state_->mounted = true;
    // One request at a time, as the layer's callers make them.
    state_->loop = std::thread([session = state_->session] { fuse_loop(session); });
}

KernelFs::~KernelFs() {
    if (state_->session == nullptr) return;
    struct stat st {};
    // The loop's thread sleeps until a request arrives, so this lookup both wakes it and makes
    // GetAttr call fuse_exit(). The result does not matter.
    stat((state_->mountPoint + kStopPath).c_str(), &st);
    // The loop uses the session until it returns, so the join must come before the unmount and the
    // destroy.
    if (state_->loop.joinable()) state_->loop.join();
    fuse_unmount(state_->session);
    fuse_destroy(state_->session);
}

bool KernelFs::Mounted() const {
    return state_->mounted;
}

const std::string& KernelFs::Problem() const {
    return state_->problem;
}

std::string FuseUnavailable() {
    // Tests access to the device only. A mount can still be refused, and then Problem() has the
    // reason.
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("/dev/fuse cannot be used: ") + std::strerror(errno);
    return "";
}

}  // namespace sorv::test
