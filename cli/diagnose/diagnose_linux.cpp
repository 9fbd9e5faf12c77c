/*
 * Collects what a Linux system says about its graphics outputs and this user's access to them into
 * a JSON report, then draws from it one likely cause and a readable text. PlatformFacts assembles
 * the report from the parts the helpers above it return; LikelyCause and PlatformText only read
 * it. A missing key carries meaning (no aux device, a problem in place of an owner), so the
 * readers test for it first, and a key changed on one side must be changed on the other. Kernel
 * files are read through the context's KernelIo, the user and system name through libc.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstring>

#include "cli/diagnose/diagnose_facts.h"
#include "gfx/linux/errno_hints.h"
#include "gfx/linux/gpu_power.h"
#include "gfx/linux/kernel_io.h"

namespace sorv::cli {
namespace {

using linuxdrm::kDrmClass;
using linuxdrm::KernelIo;

constexpr char kUdevRule[] = "70-sorvisp.rules";
constexpr char kGroup[] = "sorvisp";
// The answer of last resort in LikelyCause, given when no scan looked at the kernel's devices or
// when every check passed.
constexpr char kNoAnswer[] =
    "the converter did not answer on any port that was scanned: check its power and cable, or "
    "try --probe ddc";
// Searched in this order; the first folder that holds the rule is the one reported.
constexpr const char* kUdevFolders[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d",
                                        "/lib/udev/rules.d"};

// Takes a positive errno, so callers holding a negative result negate it first. EACCES gives
// "Permission denied (EACCES)"; a number without a symbolic name gives "?" in the brackets.
std::string ErrnoText(int error) {
    const char* name = strerrorname_np(error);
    return fmt::format("{} ({})", std::strerror(error), name != nullptr ? name : "?");
}

// The last part of a path or link target: "../../i2c-4" gives "i2c-4". Without a slash rfind
// returns npos, npos + 1 wraps to 0, and the whole string comes back.
std::string Leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A device node: who may use it, and whether this user can open it.
Report Node(KernelIo& kernel, const std::string& path) {
    Report node{{"path", path}};
    linuxdrm::NodeOwner owner;
    // A node that cannot be examined gets only path and problem. Readers must check for problem,
    // or for the key itself, before they use owner, group, mode or access.
    if (const int error = kernel.Stat(path, owner)) {
        node["problem"] = ErrnoText(error);
        return node;
    }
    node["owner"] = owner.owner;
    node["group"] = owner.group;
    node["mode"] = fmt::format("{:04o}", owner.mode);
    // Access is found by really opening the node, since the mode bits alone do not account for
    // root or access lists. The handle is closed at once; a negative one is the negated errno.
    const int handle = kernel.Open(path);
    if (handle >= 0) {
        kernel.Close(handle);
        node["access"] = "yes";
    } else {
        node["access"] = fmt::format("no: {}", ErrnoText(-handle));
    }
    return node;
}

// One connector folder as name and status, plus aux and i2c when such devices exist. Both keys are
// left out otherwise, and their absence is what LikelyCause and PlatformText look for.
Report Connector(KernelIo& kernel, const std::string& name) {
    const std::string folder = std::string(kDrmClass) + "/" + name;
    std::string status;
    Report c{{"name", name}};
    // The status text ends in a newline, which is cut off here; without one, find returns npos and
    // substr keeps everything. LikelyCause compares the result with "connected" exactly, so a
    // leftover newline would break the match.
    c["status"] = kernel.ReadText(folder + "/status", status) == 0
                      ? status.substr(0, status.find('\n'))
                      : "unknown";
    std::vector<std::string> entries;
    kernel.List(folder, entries);
    for (const std::string& e : entries) {
        // The entry's name is also the device's name under /dev: "drm_dp_aux0" becomes
        // "/dev/drm_dp_aux0". Should several entries match, the last one listed is kept.
        if (e.starts_with("drm_dp_aux")) c["aux"] = Node(kernel, "/dev/" + e);
        if (e.starts_with("i2c-")) c["i2c"] = "/dev/" + e;
    }
    std::string ddc;
    // The ddc link is only the fallback for a connector folder without an i2c- entry of its own;
    // its target's last part names the bus device.
    if (!c.contains("i2c") && kernel.ReadLink(folder + "/ddc", ddc) == 0)
        c["i2c"] = fmt::format("/dev/{}", Leaf(ddc));
    return c;
}

// AUX devices outside every connector folder (nouveau parents them nowhere).
Report LooseAuxDevices(KernelIo& kernel, const Report& connectors) {
    Report loose = Report::array();
    std::vector<std::string> devices;
    kernel.List(linuxdrm::kAuxClass, devices);
    // Sorted as text for a steady order between runs, so drm_dp_aux10 comes before drm_dp_aux2.
    std::ranges::sort(devices);
    for (const std::string& d : devices) {
        const std::string path = "/dev/" + d;
        // A device already reported under a connector is passed over, matched by its /dev path.
        // The contains test must come first, because a const JSON object may not be indexed by a
        // key it lacks.
        if (std::ranges::any_of(connectors, [&](const Report& c) {
                return c.contains("aux") && c["aux"]["path"] == path;
            }))
            continue;
        // The name the driver gave the channel, the only hint to which output it belongs. When it
        // cannot be read the name stays empty and the device is still listed.
        std::string name;
        kernel.ReadText(std::string(linuxdrm::kAuxClass) + "/" + d + "/name", name);
        Report node = Node(kernel, path);
        node["name"] = name.substr(0, name.find('\n'));
        loose.push_back(node);
    }
    return loose;
}

// Whether a folder holds an entry of that name. An empty name asks only whether the folder can be
// listed, which is how i2c-dev is detected.
bool Listed(KernelIo& kernel, const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    return kernel.List(folder, names) == 0 &&
           (name.empty() || std::ranges::find(names, name) != names.end());
}

Report UserFacts() {
    Report user;
    const passwd* pw = getpwuid(geteuid());
    user["name"] = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
    // The first call only counts the groups, with a failure taken as 0. The extra element keeps
    // the size above 0, because getgroups with size 0 would again just count and fill in nothing.
    std::vector<gid_t> ids(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int n = getgroups(static_cast<int>(ids.size()), ids.data());
    ids.resize(static_cast<size_t>(std::max(n, 0)));
    // The effective group need not be among the supplementary ones, so it is added by hand; the
    // name check below drops it when it is there already. These are the process's own groups, so a
    // newly granted one shows only after a new login.
    ids.push_back(getegid());
    std::vector<std::string> groups;
    for (const gid_t id : ids) {
        const group* gr = getgrgid(id);
        const std::string name = gr != nullptr ? gr->gr_name : std::to_string(id);
        if (std::ranges::find(groups, name) == groups.end()) groups.push_back(name);
    }
    user["groups"] = groups;
    return user;
}

// True for "card0-DP-1" and "card0-eDP-1", false for "card0-HDMI-A-1". Both tests are needed:
// "-DP-" does not occur in "-eDP-".
bool IsDp(const std::string& connector) {
    return connector.find("-DP-") != std::string::npos ||
           connector.find("-eDP-") != std::string::npos;
}

}  // namespace

Report OsFacts() {
    utsname u{};
    uname(&u);
    return {{"name", u.sysname},
            {"release", u.release},
            {"version", u.version},
            {"machine", u.machine}};
}

Report PlatformFacts(Context& ctx) {
    KernelIo& kernel = ctx.Kernel();
    Report facts{{"kind", "linux"}};
    if (const std::string root = linuxdrm::KernelRoot(); !root.empty()) facts["kernelRoot"] = root;
    std::vector<std::string> names;
    // The drm key exists only when the class folder could not be listed, and LikelyCause takes its
    // presence as no graphics driver. The other facts are still gathered.
    if (const int error = kernel.List(kDrmClass, names)) {
        facts["drm"] = fmt::format("{}: {}", kDrmClass, ErrnoText(error));
    }
    Report cards = Report::array(), connectors = Report::array();
    for (const std::string& name : names) {
        if (!name.starts_with("card")) continue;
        // A hyphen tells a connector ("card0-DP-1") from the card itself ("card0"). Other entries,
        // such as render nodes, were skipped above.
        if (name.find('-') == std::string::npos) {
            std::string driver;
            const bool known =
                kernel.ReadLink(std::string(kDrmClass) + "/" + name + "/device/driver", driver) ==
                0;
            Report card{{"name", name}, {"driver", known ? Leaf(driver) : "unknown"}};
            // Power facts come for all cards at once and are matched by name; a card without a
            // match gets no runtimePm, and PlatformText then prints only its driver.
            for (const linuxdrm::GpuPower& p : linuxdrm::ReadGpuPower(kernel)) {
                if (p.card != name) continue;
                card["runtimePm"] = {{"control", p.control},
                                     {"status", p.status},
                                     {"autosuspendMs", p.autosuspendMs},
                                     {"maySuspend", p.MaySuspend()}};
            }
            cards.push_back(card);
        } else {
            connectors.push_back(Connector(kernel, name));
        }
    }
    facts["cards"] = cards;
    // The running kernel as its drivers see it (the emulated one's, under --sim).
    if (const std::string release = linuxdrm::SeeDriver(kernel, "").release; !release.empty())
        facts["kernel"] = release;
    // Needs the finished connector list, since it reports just the devices that no connector
    // claimed.
    facts["looseAux"] = LooseAuxDevices(kernel, connectors);
    facts["connectors"] = connectors;
    facts["fwupd"] = linuxdrm::FwupdPid(kernel);
    facts["i2cDev"] =
        Listed(kernel, "/sys/module/i2c_dev", "") || Listed(kernel, "/sys/class/i2c-dev", "");
    // Set to null first so that the key is there even when no folder holds the rule; both readers
    // index it without a contains test.
    facts["udevRule"] = nullptr;
    for (const char* folder : kUdevFolders) {
        if (Listed(kernel, folder, kUdevRule)) {
            facts["udevRule"] = std::string(folder) + "/" + kUdevRule;
            break;
        }
    }
    facts["user"] = UserFacts();
    return facts;
}

// The checks run from the broadest cause to the narrowest and the first that applies is returned,
// so each may rely on the earlier ones having passed. A port found by any scan gives an empty
// string: nothing to explain.
std::string LikelyCause(const Report& platform, const std::vector<BackendScan>& scans) {
    bool kernelScanned = false;
    for (const BackendScan& s : scans) {
        if (!s.ports.empty()) return "";
        kernelScanned = kernelScanned || s.selector == GFX_LINUX;
    }
    if (!kernelScanned) return kNoAnswer;
    if (platform.contains("drm")) {
        return fmt::format(
            "no DRM graphics driver: {} (no graphics card, or its driver is not "
            "loaded)",
            platform["drm"].get<std::string>());
    }
    // Pointers into platform, which is const and outlives them. nodes joins the connectors' AUX
    // devices with the loose ones, so a driver that ties none to a connector is still checked for
    // access.
    std::vector<const Report*> dp, nodes;
    for (const Report& c : platform["connectors"]) {
        if (!IsDp(c["name"])) continue;
        dp.push_back(&c);
        if (c.contains("aux")) nodes.push_back(&c["aux"]);
    }
    for (const Report& a : platform["looseAux"])
        nodes.push_back(&a);
    if (dp.empty() && nodes.empty()) {
        return "no DisplayPort connector: plug the converter into a DisplayPort output of a "
               "graphics card whose driver is loaded";
    }
    if (nodes.empty()) {
        return "no DisplayPort connector has a drm_dp_aux device: the kernel needs DP AUX "
               "character devices (CONFIG_DRM_DISPLAY_DP_AUX_CHARDEV)";
    }
    for (const Report* aux : nodes) {
        // The first node that is not open to this user decides the answer. A node with a problem
        // has no access key, falls back to "" and lands here too, which is why mode is tested
        // before it is printed.
        if (aux->value("access", "") == "yes") continue;
        const std::string path = (*aux)["path"].get<std::string>();
        const std::string mode =
            aux->contains("mode")
                ? fmt::format(" ({}:{} {})", (*aux)["owner"].get<std::string>(),
                              (*aux)["group"].get<std::string>(), (*aux)["mode"].get<std::string>())
                : "";
        const bool member = std::ranges::find(platform["user"]["groups"], kGroup) !=
                            platform["user"]["groups"].end();
        // The missing rule comes before missing membership because its advice covers both steps.
        // With the rule in place and the user in the group, what is left is a rule that has not
        // yet acted on this node.
        if (platform["udevRule"].is_null()) {
            return fmt::format(
                "no access to {}{}: install the udev rule {} (the Debian package does) and add "
                "the user to group {} (sudo usermod -aG {} $USER, then log in again), or run as "
                "root",
                path, mode, kUdevRule, kGroup, kGroup);
        }
        if (!member) {
            return fmt::format(
                "no access to {}{}: add the user to group {} (sudo usermod -aG {} $USER), then "
                "log in again",
                path, mode, kGroup, kGroup);
        }
        return fmt::format(
            "no access to {}{}: the udev rule {} was not applied to it: sudo udevadm trigger "
            "--subsystem-match=drm_dp_aux_dev",
            path, mode, kUdevRule);
    }
    // Reached only when every node opened. all_of is also true for an empty list, so loose devices
    // without any DisplayPort connector get this answer as well.
    if (std::ranges::all_of(dp, [](const Report* c) { return (*c)["status"] != "connected"; })) {
        return "no DisplayPort connector reads connected and none answered: plug the converter "
               "into a DisplayPort output and switch it on (with nothing on its output it reads "
               "disconnected, and still answers)";
    }
    return kNoAnswer;
}

std::string PlatformText(const Report& p) {
    std::string out = "Linux graphics:\n";
    if (p.contains("kernelRoot")) {
        out += fmt::format(
            "  the kernel's files are looked for under {} (SORV_LINUX_ROOT), not "
            "in the running system\n",
            p["kernelRoot"].get<std::string>());
    }
    if (p.contains("drm")) out += fmt::format("  {}\n", p["drm"].get<std::string>());
    if (p.contains("kernel")) out += fmt::format("  kernel {}\n", p["kernel"].get<std::string>());
    for (const Report& c : p["cards"]) {
        const std::string name = c["name"].get<std::string>();
        out += fmt::format("  {}: driver {}", name, c["driver"].get<std::string>());
        if (c.contains("runtimePm")) {
            const Report& pm = c["runtimePm"];
            out += fmt::format(", runtime PM: power/control {}, {}",
                               pm["control"].get<std::string>(), pm["status"].get<std::string>());
            // A negative delay is left out of the text; 0 and above are printed.
            if (const int64_t ms = pm["autosuspendMs"].get<int64_t>(); ms >= 0)
                out += fmt::format(", autosuspend after {} ms", ms);
            if (pm["maySuspend"].get<bool>()) {
                out += fmt::format(
                    "\n    it may suspend itself mid-run, and nouveau and amdgpu then refuse AUX "
                    "transfers: sorvisp keeps it awake when run as root; otherwise first: echo on "
                    "| "
                    "sudo tee /sys/class/drm/{}/device/power/control",
                    name);
            }
        }
        out += "\n";
    }
    for (const Report& c : p["connectors"]) {
        out +=
            fmt::format("  {}: {}", c["name"].get<std::string>(), c["status"].get<std::string>());
        if (c.contains("aux")) {
            const Report& a = c["aux"];
            out += fmt::format(", {}", a["path"].get<std::string>());
            // The two shapes a Node report can take: problem alone, or owner, group, mode and
            // access together.
            if (a.contains("problem")) {
                out += fmt::format(" {}", a["problem"].get<std::string>());
            } else {
                out += fmt::format(" {}:{} {} (this user: {})", a["owner"].get<std::string>(),
                                   a["group"].get<std::string>(), a["mode"].get<std::string>(),
                                   a["access"].get<std::string>());
            }
        } else {
            out += ", no drm_dp_aux device";
        }
        if (c.contains("i2c")) out += fmt::format(", {}", c["i2c"].get<std::string>());
        out += "\n";
    }
    for (const Report& a : p["looseAux"]) {
        out += fmt::format("  {} \"{}\", no connector folder:", a["path"].get<std::string>(),
                           a["name"].get<std::string>());
        out += a.contains("problem")
                   ? fmt::format(" {}\n", a["problem"].get<std::string>())
                   : fmt::format(" {}:{} {} (this user: {})\n", a["owner"].get<std::string>(),
                                 a["group"].get<std::string>(), a["mode"].get<std::string>(),
                                 a["access"].get<std::string>());
    }
    out += fmt::format("  i2c-dev loaded: {}\n",
                       p["i2cDev"].get<bool>()
                           ? "yes"
                           : "no (only the DDC probe needs it: sudo modprobe i2c-dev)");
    // A pid of 0 means fwupd was not found, and then the line is left out.
    if (const int pid = p["fwupd"].get<int>(); pid != 0) {
        out += fmt::format(
            "  fwupd runs (pid {}): it probes DP AUX devices too; stop it during an update "
            "(sudo systemctl stop fwupd)\n",
            pid);
    }
    out += fmt::format("  udev rule: {}\n", p["udevRule"].is_null()
                                                ? std::string("not installed")
                                                : p["udevRule"].get<std::string>());
    const Report& user = p["user"];
    std::string groups;
    // Joined with single spaces, the separator being skipped while the text is still empty.
    for (const auto& g : user["groups"])
        groups += fmt::format("{}{}", groups.empty() ? "" : " ", g.get<std::string>());
    out += fmt::format("  user {}, groups: {}\n", user["name"].get<std::string>(), groups);
    return out;
}

}  // namespace sorv::cli
