/*
 * Builds a JSON report of the DRM cards, connectors, device nodes and user groups on Linux, and
 * derives from it a likely cause for a failed search and a text for the user. Data flows one way:
 * PlatformFacts fills the report with the help of Connector, Node and UserFacts, then LikelyCause
 * and PlatformText read it. Optional keys such as drm, aux and problem act as flags by being
 * present, so they are tested before use.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstring>

#include "cli/diagnose_facts.h"
#include "gfx/linux/kernel_io.h"

namespace sorv::cli {
namespace {

using linuxdrm::kDrmClass;
using linuxdrm::KernelIo;

// Used both to search the rule folders and to name the rule in the advice, so the two cannot drift
// apart.
constexpr char kUdevRule[] = "70-sorvisp.rules";
// Returned when no more specific cause fits.
constexpr char kNoAnswer[] =
    "the converter did not answer on any port that was scanned: check its power and cable, or "
    "try --probe ddc";
constexpr const char* kUdevFolders[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d",
                                        "/lib/udev/rules.d"};

// Expects a positive errno. strerrorname_np returns null for a number it does not know, which must
// not reach the formatter, hence the "?".
std::string ErrnoText(int error) {
    const char* name = strerrorname_np(error);
    return fmt::format("{} ({})", std::strerror(error), name != nullptr ? name : "?");
}

// Cuts a path after its last slash: "/bus/pci/drivers/amdgpu" gives "amdgpu". A string without a
// slash is returned whole.
std::string Leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A device node: who may use it, and whether this user can open it.
Report Node(KernelIo& kernel, const std::string& path) {
    Report node{{"path", path}};
    linuxdrm::NodeOwner owner;
    // On failure the report ends here with a problem text and no owner, group, mode or access.
    if (const int error = kernel.Stat(path, owner)) {
        node["problem"] = ErrnoText(error);
        return node;
    }
    node["owner"] = owner.owner;
    node["group"] = owner.group;
    // Four octal digits, as ls and chmod users know them: read and write for owner and group shows
    // as "0660".
    node["mode"] = fmt::format("{:04o}", owner.mode);
    // Only a real open shows whether this user gets in; the node is closed again straight away. A
    // failed open returns the negated errno, turned positive again for the text.
    const int handle = kernel.Open(path);
    if (handle >= 0) {
        kernel.Close(handle);
        node["access"] = "yes";
    } else {
        node["access"] = fmt::format("no: {}", ErrnoText(-handle));
    }
    return node;
}

Report Connector(KernelIo& kernel, const std::string& name) {
    const std::string folder = std::string(kDrmClass) + "/" + name;
    std::string status;
    Report c{{"name", name}};
    // Just the first line is kept, because LikelyCause compares the status with "connected" as a
    // whole. An unreadable status becomes "unknown" and so does not count as connected.
    c["status"] = kernel.ReadText(folder + "/status", status) == 0
                      ? status.substr(0, status.find('\n'))
                      : "unknown";
    std::vector<std::string> entries;
    kernel.List(folder, entries);
    // Device entries in the connector's folder carry the same names as their nodes under /dev.
    // With none of a kind, its key stays out of the report.
    for (const std::string& e : entries) {
        if (e.starts_with("drm_dp_aux")) c["aux"] = Node(kernel, "/dev/" + e);
        if (e.starts_with("i2c-")) c["i2c"] = "/dev/" + e;
    }
    std::string ddc;
    // Asked only if the folder had no i2c- entry: the ddc link then leads to the bus, and its last
    // part is the device's name.
    if (!c.contains("i2c") && kernel.ReadLink(folder + "/ddc", ddc) == 0)
        c["i2c"] = fmt::format("/dev/{}", Leaf(ddc));
    return c;
}

// An empty name turns this into a test of whether the folder itself can be listed. A listing that
// fails counts as not found.
bool Listed(KernelIo& kernel, const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    return kernel.List(folder, names) == 0 &&
           (name.empty() || std::ranges::find(names, name) != names.end());
}

Report UserFacts() {
    Report user;
    const passwd* pw = getpwuid(geteuid());
    user["name"] = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
    // Sized by a first call that only counts. One spare element avoids a size of 0, with which the
    // second call would count again instead of filling the list; a failed count is treated as 0.
    std::vector<gid_t> ids(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int n = getgroups(static_cast<int>(ids.size()), ids.data());
    ids.resize(static_cast<size_t>(std::max(n, 0)));
    // Added separately since the supplementary list may lack the effective group; a repeated name
    // is dropped below.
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

// The connector type sits between hyphens: "card1-DP-2" and "card1-eDP-1" match, "card1-HDMI-A-1"
// does not.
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
    // A failed listing is recorded under drm, which LikelyCause reads as no graphics driver;
    // gathering goes on with the remaining facts.
    if (const int error = kernel.List(kDrmClass, names)) {
        facts["drm"] = fmt::format("{}: {}", kDrmClass, ErrnoText(error));
    }
    Report cards = Report::array(), connectors = Report::array();
    for (const std::string& name : names) {
        if (!name.starts_with("card")) continue;
        // Cards and connectors share one folder: "card0" is a card, "card0-DP-1" one of its
        // connectors.
        if (name.find('-') == std::string::npos) {
            std::string driver;
            const bool known =
                kernel.ReadLink(std::string(kDrmClass) + "/" + name + "/device/driver", driver) ==
                0;
            cards.push_back({{"name", name}, {"driver", known ? Leaf(driver) : "unknown"}});
        } else {
            connectors.push_back(Connector(kernel, name));
        }
    }
    facts["cards"] = cards;
    facts["connectors"] = connectors;
    // Either folder is proof enough that i2c-dev is available.
    facts["i2cDev"] =
        Listed(kernel, "/sys/module/i2c_dev", "") || Listed(kernel, "/sys/class/i2c-dev", "");
    // null stands for not installed and is set up front, since the readers expect the key in every
    // report.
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

// Returns the first cause that fits, or an empty string once any scan has a port. Without a scan
// by the Linux backend the kernel facts explain nothing, so the general answer is given.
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
    const Report& connectors = platform["connectors"];
    // Points into platform rather than copying, which holds because platform is const and outlives
    // the list. Only DisplayPort connectors that read connected are examined further.
    std::vector<const Report*> dp;
    for (const Report& c : connectors) {
        if (IsDp(c["name"]) && c["status"] == "connected") dp.push_back(&c);
    }
    if (dp.empty()) {
        return "no DisplayPort connector is connected: plug the converter into a DisplayPort "
               "output and switch it on";
    }
    // Goes through the connected outputs in report order and stops at the first one that lacks an
    // AUX device or cannot be opened, even if a later one is fine.
    for (const Report* c : dp) {
        if (!c->contains("aux")) {
            return fmt::format(
                "{} has no drm_dp_aux device: the kernel needs DP AUX character devices "
                "(CONFIG_DRM_DISPLAY_DP_AUX_CHARDEV)",
                (*c)["name"].get<std::string>());
        }
        const Report& aux = (*c)["aux"];
        // A node with a problem has no access key, so the default "" makes it count as not
        // accessible; the group has a default for the same reason.
        if (aux.value("access", "") != "yes") {
            return fmt::format(
                "no access to {}: add the user to group {} (then log in again) or install the "
                "udev rule {} (the Debian package does)",
                aux["path"].get<std::string>(), aux.value("group", "of the node"), kUdevRule);
        }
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
    for (const Report& c : p["cards"])
        out += fmt::format("  {}: driver {}\n", c["name"].get<std::string>(),
                           c["driver"].get<std::string>());
    for (const Report& c : p["connectors"]) {
        out +=
            fmt::format("  {}: {}", c["name"].get<std::string>(), c["status"].get<std::string>());
        if (c.contains("aux")) {
            const Report& a = c["aux"];
            out += fmt::format(", {}", a["path"].get<std::string>());
            // Owner, group, mode and access exist only without a problem, so this test has to come
            // before they are read.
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
    out += fmt::format("  i2c-dev loaded: {}\n", p["i2cDev"].get<bool>() ? "yes" : "no");
    out += fmt::format("  udev rule: {}\n", p["udevRule"].is_null()
                                                ? std::string("not installed")
                                                : p["udevRule"].get<std::string>());
    const Report& user = p["user"];
    std::string groups;
    // The first group goes in without a leading space, the rest with one.
    for (const auto& g : user["groups"])
        groups += fmt::format("{}{}", groups.empty() ? "" : " ", g.get<std::string>());
    out += fmt::format("  user {}, groups: {}\n", user["name"].get<std::string>(), groups);
    return out;
}

}  // namespace sorv::cli
