/*
 * Turns the emulated Linux kernel's --sim values into connectors and a KernelFaults record. The
 * table in LinuxKnobs sends the longer forms to the Parse functions and handles the short ones in
 * place. Those that fill a KernelFaults write to it only after their checks pass, so a value they
 * refuse changes nothing. Connectors, transfer faults and wire replies are lists that grow with
 * each accepted option. A connector's default device numbers come from how many were accepted
 * before it, so the order of the options matters.
 */
#include "simknobs/linux_knobs.h"

#include "simknobs/knob_table.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "gfx/linux/driver_personality.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

struct ErrnoName {
    const char* name;
    int value;
};
// The numbers come from the platform's <cerrno>. An errno without a name here can be given as a
// positive number.
constexpr ErrnoName kErrnos[] = {{"EACCES", EACCES}, {"EIO", EIO},       {"ETIMEDOUT", ETIMEDOUT},
                                 {"EBUSY", EBUSY},   {"ENXIO", ENXIO},   {"EREMOTEIO", EREMOTEIO},
                                 {"EINTR", EINTR},   {"ENODEV", ENODEV}, {"EPROTO", EPROTO}};

struct WireName {
    const char* name;
    linuxdrm::WireReply reply;
};
constexpr WireName kWireReplies[] = {
    {"nak", linuxdrm::WireReply::Nak},           {"defer", linuxdrm::WireReply::Defer},
    {"i2cdefer", linuxdrm::WireReply::I2cDefer}, {"timeout", linuxdrm::WireReply::Timeout},
    {"short", linuxdrm::WireReply::Short},       {"lostack", linuxdrm::WireReply::LostAck}};

// The letter under which a transfer fault or wire reply is stored. Any other word gives 0, which
// the callers must refuse; "open" and "power" are among those words, so ParseKernelFault deals
// with them first.
char KindOf(const std::string& what) {
    return what == "read" ? 'r' : what == "write" ? 'w' : what == "i2c" ? 'i' : 0;
}

}  // namespace

// The position is the number of connectors accepted so far. At position 1,
// "card0-DP-2:nohpd+i2c=7" gives aux 1, i2c 7 and no hot-plug line.
std::optional<linuxdrm::ConnectorSpec> ParseConnector(const std::string& text, size_t position) {
    const auto colon = text.find(':');
    linuxdrm::ConnectorSpec c;
    c.aux = static_cast<int>(position);
    // Added to the spec's own default rather than assigned, so the numbering starts from that
    // base.
    c.i2c += static_cast<int>(position);
    c.name = text.substr(0, colon);
    // Only a name the scan takes: anything else would fail later, unexplained.
    if (GfxLibLinux::DpConnectorType(c.name).empty()) return std::nullopt;
    if (colon == std::string::npos) return c;
    const bool ok = ForEachPart(text.substr(colon + 1), '+', [&](const std::string& token) {
        const auto eq = token.find('=');
        const std::string key = token.substr(0, eq);
        // Without an equals sign, eq is npos and key holds the whole token, so one variable serves
        // both forms.
        if (eq != std::string::npos) {
            const auto n = ParseNumber(token.substr(eq + 1), 9999);
            if (!n || (key != "aux" && key != "i2c")) return false;
            (key == "aux" ? c.aux : c.i2c) = static_cast<int>(*n);
            return true;
        }
        if (key == "off" || key == "disconnected") {
            c.status = "disconnected";
        } else if (key == "unknown") {
            c.status = "unknown";
        } else if (key == "nohpd") {
            c.hpd = false;
        } else if (key == "noi2c") {
            // -1 is a number i2c=N can't give. Tokens apply from left to right, so "noi2c+i2c=4"
            // ends with bus 4.
            c.i2c = -1;
        } else if (key == "ddc") {
            c.ddcLink = true;
        } else if (key == "chip") {
            c.chip = true;
        } else {
            return false;
        }
        return true;
    });
    return ok ? std::optional(c) : std::nullopt;
}

// Reads "WHAT:ERRNO[@N][%EVERY]". "read:EIO@3%2" is stored as kind r, EIO, nth 3, every 2.
bool ParseKernelFault(const std::string& text, linuxdrm::KernelFaults& faults) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string what = text.substr(0, colon);
    if (HasBareMark(text.substr(colon + 1))) return false;
    const auto [series, every] = SplitLast(text.substr(colon + 1), '%');
    const auto [value, nth] = SplitLast(series, '@');
    // Tried as a number first, then as a name. A text that is neither leaves error empty and is
    // refused below.
    std::optional<int32_t> error = ParseSigned(value);
    for (const ErrnoName& e : kErrnos) {
        if (value == e.name) error = e.value;
    }
    const auto n = nth.empty() ? std::optional<uint64_t>(0) : ParseNumber(nth, 0xFFFFFFFF);
    // 0 means no rate here, whereas ParseWireReply uses 1. With "read:EIO%4", nth therefore stays
    // 0 and every is 4. A written %0 is refused below, so it can't pass for a missing rate.
    const auto e = every.empty() ? std::optional<uint64_t>(0) : ParseNumber(every, 0xFFFF);
    // A signal interrupts one call: on every call the run could not go on.
    if (!error || *error <= 0 || !n || !e || (*error == EINTR && *n == 0 && *e == 0) ||
        (!every.empty() && *e == 0))
        return false;
    // These two have a single error field each instead of an entry in the transfer list, so they
    // take no rate and a later option replaces an earlier one.
    if (what == "open" || what == "power") {
        if (!every.empty()) return false;
        (what == "open" ? faults.openError : faults.powerWriteError) = *error;
        return true;
    }
    const char kind = KindOf(what);
    if (kind == 0) return false;
    faults.transfers.push_back(
        {kind, static_cast<int>(*error), static_cast<uint32_t>(*n), static_cast<uint32_t>(*e)});
    return true;
}

// Reads "WHAT:REPLY[@N][*COUNT][%EVERY]" with the defaults of ParseSeries. "read:nak@5*2%3" gives
// first 5, count 2, every 3; "i2c:defer%4" gives first 4, count 0, every 4; a plain "write:short"
// gives 1, 0, 1.
bool ParseWireReply(const std::string& text, linuxdrm::KernelFaults& faults) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    // An unknown word gives 0 here and is refused further down, together with the other checks.
    const char kind = KindOf(text.substr(0, colon));
    if (HasBareMark(text.substr(colon + 1))) return false;
    const auto [series, every] = SplitLast(text.substr(colon + 1), '%');
    const auto [rest, count] = SplitLast(series, '*');
    const auto [name, nth] = SplitLast(rest, '@');
    // Nak only fills the field until the matched reply replaces it; a name with no match returns
    // before r is stored.
    linuxdrm::KernelFaults::Reply r{kind, linuxdrm::WireReply::Nak};
    const WireName* wire = nullptr;
    for (const WireName& w : kWireReplies) {
        // The loop variable is a reference, so this points at the table's own entry and outlives
        // the loop.
        if (name == w.name) wire = &w;
    }
    const auto c = count.empty() ? std::optional<uint64_t>(0) : ParseNumber(count, 0xFFFFFFFF);
    const auto e = every.empty() ? std::optional<uint64_t>(1) : ParseNumber(every, 0xFFFF);
    // At a rate, the first is the EVERYth unless told.
    const auto n = !nth.empty() ? ParseNumber(nth, 0xFFFFFFFF) : e;
    if (kind == 0 || wire == nullptr || !n || *n == 0 || !c || !e || *e == 0) return false;
    r.every = static_cast<uint32_t>(*e);
    r.reply = wire->reply;
    r.first = static_cast<uint32_t>(*n);
    r.count = static_cast<uint32_t>(*c);
    faults.replies.push_back(r);
    return true;
}

// Driver and release are set together from one personality, so the pair stays consistent when the
// option is repeated.
bool ParseDriver(const std::string& text, linuxdrm::KernelFaults& faults) {
    const linuxdrm::DriverPersonality* p = linuxdrm::PersonalityByName(text);
    if (p == nullptr) return false;
    faults.driver = p->driver;
    faults.release = p->release;
    return true;
}

// "i915 | amdgpu | ... | nouveau-6.12: ...": the personalities' names, each
// bare driver name first.
const char* DriverHelp() {
    // Static, so the text is built once and the pointer returned below stays valid; the Knob keeps
    // only that pointer.
    static const std::string help = [] {
        std::vector<std::string> bare;
        std::string rows;
        for (const linuxdrm::DriverPersonality& p : linuxdrm::Personalities()) {
            const std::string name = p.name;
            // "nouveau-6.12" gives "nouveau"; a name without a dash is kept whole.
            const std::string driver = name.substr(0, name.find('-'));
            // A bare name is listed once, and only if PersonalityByName knows it, so the help
            // offers no bare name that ParseDriver would refuse.
            if (std::ranges::find(bare, driver) == bare.end() &&
                linuxdrm::PersonalityByName(driver) != nullptr)
                bare.push_back(driver);
            rows += " | " + name;
        }
        std::string names;
        for (const std::string& b : bare)
            names += (names.empty() ? "" : " | ") + b;
        // Each row already begins with " | ", so the two parts join without another separator.
        return names + rows +
               ": the graphics driver and Debian kernel (6.1: Debian 12, 6.12: Debian 13, a "
               "bare name's) whose AUX names, parents, errnos and retries the kernel has (i915)";
    }();
    return help.c_str();
}

// "3:500" drops the line at the 3rd write for 500 ms. N counts from 1, while 0 ms is allowed and
// means for good. The longest drop is an hour.
bool ParseHpdDrop(const std::string& text, linuxdrm::KernelFaults& faults) {
    const auto [at, ms] = SplitLast(text, ':');
    const auto n = ParseNumber(at, 0xFFFFFFFF);
    const auto m = ParseNumber(ms, 3600000);
    // SplitLast doesn't tell whether the colon was there, so the search makes sure that it was.
    if (!n || *n == 0 || !m || text.find(':') == std::string::npos) return false;
    faults.hpdDrop = {static_cast<uint32_t>(*n), static_cast<int64_t>(*m)};
    return true;
}

// "auto" gives a delay of 5000 ms and "on:200" one of 200 ms; the limit is ten minutes. The word
// none puts the whole setting back to its default, undoing an earlier option.
bool ParseRuntimePm(const std::string& text, linuxdrm::KernelFaults& faults) {
    if (text == "none") {
        faults.runtimePm = {};
        return true;
    }
    const auto colon = text.find(':');
    const std::string control = text.substr(0, colon);
    const auto ms = colon == std::string::npos ? std::optional<uint64_t>(5000)
                                               : ParseNumber(text.substr(colon + 1), 600000);
    if ((control != "auto" && control != "on") || !ms) return false;
    faults.runtimePm = {true, control, static_cast<int64_t>(*ms)};
    return true;
}

bool ParseNodes(const std::string& text, linuxdrm::KernelFaults& faults) {
    const auto [who, mode] = SplitLast(text, ':');
    // Splitting twice from the right takes "root:video:0660" apart into 0660, then video, then
    // root. With one colon too few the group is empty and the value is refused.
    const auto [owner, group] = SplitLast(who, ':');
    const bool octal = mode.size() == 4 && mode[0] == '0' &&
                       mode.find_first_not_of("01234567") == std::string::npos;
    if (owner.empty() || group.empty() || !octal) return false;
    // The check above leaves just four octal digits starting with 0, so stoul can't throw and the
    // mode is at most 0777: "0660" becomes 432.
    faults.nodes = {owner, group, static_cast<uint32_t>(std::stoul(mode, nullptr, 8))};
    return true;
}

// Static, since the span points into it. DriverHelp runs while the table is first built, so the
// personalities are read at that moment.
std::span<const Knob> LinuxKnobs() {
    static const Knob knobs[] = {
        {"linux_connector",
         "NAME:TOKEN+...: a DP connector, in order (disconnected or off, unknown, nohpd, noi2c, "
         "ddc, "
         "aux=N, i2c=N, chip; the "
         "Kth has aux K-1 and i2c K+2 unless told, one AUX device each); may repeat; none: "
         "card0-DP-1 "
         "with the chip",
         [](SimSetup& s, const std::string& v) {
             // The defaults take part in the check: after "card0-DP-1:aux=1", a plain "card0-DP-2"
             // also gets aux 1 and is refused. I2C numbers aren't compared, so connectors may
             // share a bus.
             const auto c = ParseConnector(v, s.linuxConnectors.size());
             // One AUX device belongs to one connector, and one name to one.
             if (!c || std::ranges::any_of(s.linuxConnectors, [&](const auto& o) {
                     return o.aux == c->aux || o.name == c->name;
                 }))
                 return false;
             s.linuxConnectors.push_back(*c);
             return true;
         }},
        {"linux_fail",
         "open|read|write|i2c|power:ERRNO[@N][%EVERY]: the call fails with ERRNO (EACCES, EIO, "
         "...): every call, the Nth, or each EVERYth (from the EVERYth unless @N; not for open and "
         "power); power: writing power/control",
         [](SimSetup& s, const std::string& v) { return ParseKernelFault(v, s.linuxFaults); }},
        {"linux_short", "N: each pread or pwrite moves at most N bytes",
         [](SimSetup& s, const std::string& v) {
             // A native AUX transaction carries at most 16 bytes, so a larger limit would shorten
             // nothing.
             const auto n = ParseNumber(v, 16);
             if (n) s.linuxFaults.shortTransfers = static_cast<uint32_t>(*n);
             return n.has_value() && *n > 0;
         }},
        {"linux_kernel",
         "nodrm | noaux | noi2cdev: no DRM driver, no DP AUX character devices, or i2c-dev not "
         "loaded; may repeat",
         [](SimSetup& s, const std::string& v) {
             // Each flag is combined with its old value, so repeated options add up; a plain
             // assignment would clear what an earlier one set.
             s.linuxFaults.noDrm = s.linuxFaults.noDrm || v == "nodrm";
             s.linuxFaults.noAuxDevices = s.linuxFaults.noAuxDevices || v == "noaux";
             s.linuxFaults.noI2cDev = s.linuxFaults.noI2cDev || v == "noi2cdev";
             return v == "nodrm" || v == "noaux" || v == "noi2cdev";
         }},
        {"linux_driver", DriverHelp(),
         [](SimSetup& s, const std::string& v) { return ParseDriver(v, s.linuxFaults); }},
        {"linux_hpd",
         "N:MS: the port's hot-plug line drops at the Nth native AUX write for MS ms (0: for good, "
         "the converter pulled out of a fixed connector)",
         [](SimSetup& s, const std::string& v) { return ParseHpdDrop(v, s.linuxFaults); }},
        {"linux_runpm",
         "none | auto[:MS] | on[:MS]: the GPU's runtime power management: off (none), or "
         "power/control as it starts and the autosuspend delay (5000 ms)",
         [](SimSetup& s, const std::string& v) { return ParseRuntimePm(v, s.linuxFaults); }},
        {"linux_detect",
         "on | off: the driver detects a sink that restarted, reading its DPCD and EDID between "
         "the "
         "tool's transfers (on; i915 only)",
         [](SimSetup& s, const std::string& v) {
             s.linuxFaults.detect = v == "on";
             return v == "on" || v == "off";
         }},
        {"linux_aux",
         "read|write|i2c:nak|defer|i2cdefer|timeout|short|lostack[@N][*COUNT][%EVERY]: AUX "
         "transaction N on "
         "(COUNT of them; with %EVERY each EVERYth, from the EVERYth unless @N) answers so; "
         "lostack: "
         "the chip took it, the ACK was lost; may "
         "repeat",
         [](SimSetup& s, const std::string& v) { return ParseWireReply(v, s.linuxFaults); }},
        {"linux_remove",
         "N: the AUX device goes away (the driver unbound, or an MST port's converter unplugged) "
         "at "
         "the Nth native AUX transfer",
         [](SimSetup& s, const std::string& v) {
             // Transfers are counted from 1, so 0 is refused.
             const auto n = ParseNumber(v, 0xFFFFFFFF);
             if (n) s.linuxFaults.removeAt = static_cast<uint32_t>(*n);
             return n.has_value() && *n > 0;
         }},
        {"linux_nodes", "OWNER:GROUP:MODE: who owns the device nodes (root:root:0600, as devtmpfs)",
         [](SimSetup& s, const std::string& v) { return ParseNodes(v, s.linuxFaults); }},
        {"linux_oui",
         "on | off: the driver writes its own Source OUI each time it sees the chip anew",
         [](SimSetup& s, const std::string& v) {
             s.linuxFaults.driverOui = v == "on";
             return v == "on" || v == "off";
         }},
        {"linux_fwupd", "PID: fwupd's daemon runs with this process id",
         [](SimSetup& s, const std::string& v) {
             // The limit is 4194303, the highest process id Linux gives out on 64-bit systems.
             const auto n = ParseNumber(v, 0x3FFFFF);
             if (n) s.linuxFaults.fwupdPid = static_cast<int>(*n);
             return n.has_value() && *n > 0;
         }},
    };
    return knobs;
}

}  // namespace sorv::simknobs
