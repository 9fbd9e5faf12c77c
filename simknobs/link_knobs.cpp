// The link's knobs: its time on the wire, and the faults at a chosen
// transaction or at a rate.
#include <optional>
#include <vector>

#include "simknobs/dotted_number.h"
#include "simknobs/knob_table.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

// "ADDRESS[@N][%EVERY]": every transaction at the address, the nth, or
// each EVERYth (from the nth).
std::optional<sim::AuxFault> FaultAt(const std::string& text, sim::AuxOp op) {
    // "0x100@" or "0x100%" would otherwise pass as if the mark were absent or its number empty.
    if (HasBareMark(text)) return std::nullopt;
    const auto [where, every] = SplitLast(text, '%');
    const auto at = where.find('@');
    // AUX addresses are 20 bits wide, hence the limit. Without an @ the whole of where is the
    // address.
    const auto address = ParseNumber(where.substr(0, at), 0xFFFFF);
    if (!address) return std::nullopt;
    // The two zeros mean no Nth and no rate. An explicit 0 is refused below, so it can't be
    // mistaken for them. "0x100@3%2" ends with nth 3 and every 2; "0x100%4" keeps nth 0, where
    // ParseSeries would put 4.
    sim::AuxFault f{op, static_cast<uint32_t>(*address), 0, 0};
    if (at != std::string::npos) {
        const auto nth = ParseNumber(where.substr(at + 1), 0xFFFFFFFF);
        if (!nth || *nth == 0) return std::nullopt;
        f.nth = static_cast<uint32_t>(*nth);
    }
    if (!every.empty()) {
        const auto e = ParseNumber(every, 0xFFFF);
        if (!e || *e == 0) return std::nullopt;
        f.every = static_cast<uint32_t>(*e);
    }
    return f;
}

}  // namespace

// The fault knobs for addresses and registers append, so they add up when repeated. The latency,
// link and disconnect_after knobs set plain fields, where the last value given stays.
std::span<const Knob> LinkKnobs() {
    static const Knob knobs[] = {
        {"latency",
         "US[:JITTER[:SEED]]: each AUX transaction takes US microseconds more, and up to JITTER "
         "more "
         "drawn from SEED (1): a slow or jittery link",
         [](SimSetup& s, const std::string& v) {
             std::vector<uint64_t> parts;
             const bool ok = ForEachPart(v, ':', [&](const std::string& p) {
                 const auto n = ParseNumber(p, 10000000);
                 if (n) parts.push_back(*n);
                 return n.has_value();
             });
             // ForEachPart skips empty pieces, so a trailing colon has to be caught here. The test
             // for no parts comes before v.back(), which must not be called on an empty string.
             if (!ok || parts.empty() || parts.size() > 3 || v.back() == ':') return false;
             s.config.latencyUs = static_cast<uint32_t>(parts[0]);
             // "200:50" gives 200 us, up to 50 us of jitter and seed 1. A missing part is written
             // as its default, so an earlier latency value leaves nothing behind.
             s.config.jitterUs = parts.size() > 1 ? static_cast<uint32_t>(parts[1]) : 0;
             s.config.jitterSeed = parts.size() > 2 ? parts[2] : 1;
             return true;
         }},
        {"link", "on | off: each AUX transaction takes its time on a 1 Mbit/s link (on)",
         [](SimSetup& s, const std::string& v) {
             // Checked before the assignment, so a refused word leaves the setting as it was.
             if (v != "on" && v != "off") return false;
             s.config.linkTime = v == "on";
             return true;
         }},
        {"fail_read",
         "ADDRESS[@N][%EVERY]: reads there fail (only the Nth with @N; each EVERYth, from the Nth, "
         "with %EVERY); may repeat",
         [](SimSetup& s, const std::string& v) {
             const auto f = FaultAt(v, sim::AuxOp::Read);
             if (f) s.faults.aux.push_back(*f);
             return f.has_value();
         }},
        {"fail_write",
         "ADDRESS[@N][%EVERY]: writes there fail (only the Nth with @N; each EVERYth, from the "
         "Nth, "
         "with %EVERY); may repeat",
         [](SimSetup& s, const std::string& v) {
             const auto f = FaultAt(v, sim::AuxOp::Write);
             if (f) s.faults.aux.push_back(*f);
             return f.has_value();
         }},
        {"defer",
         "ADDRESS[@N][%EVERY]:COUNT: transactions there (the Nth, each EVERYth) are deferred COUNT "
         "times first",
         [](SimSetup& s, const std::string& v) {
             // The count follows the last colon, and what is before it has the form FaultAt reads:
             // "0x202@2:3" is the 2nd transaction at 0x202, deferred 3 times.
             const auto colon = v.rfind(':');
             if (colon == std::string::npos) return false;
             // Any, because a deferral applies to reads and writes alike.
             auto f = FaultAt(v.substr(0, colon), sim::AuxOp::Any);
             const auto count = ParseNumber(v.substr(colon + 1), 1000);
             // A count of 0 would store a deferral that defers nothing, so it is refused along
             // with a bad address.
             if (!f || !count || *count == 0) return false;
             f->defers = static_cast<int>(*count);
             s.faults.aux.push_back(*f);
             return true;
         }},
        {"stuck", "REGISTER:VALUE: the register never shows the value (0x50D or 0x50E)",
         [](SimSetup& s, const std::string& v) {
             const auto colon = v.find(':');
             if (colon == std::string::npos) return false;
             const auto reg = ParseNumber(v.substr(0, colon), 0xFFFFF);
             const auto value = ParseNumber(v.substr(colon + 1), 0xFF);
             // The register must be one of these two, and the value fits one byte.
             if (!reg || !value || (*reg != 0x50D && *reg != 0x50E)) return false;
             s.faults.stuck.push_back({static_cast<uint32_t>(*reg), static_cast<uint8_t>(*value)});
             return true;
         }},
        {"disconnect_after", "BYTES: the chip is gone after this many payload bytes",
         [](SimSetup& s, const std::string& v) {
             // 0 is accepted here, unlike the counts in the knobs above.
             const auto n = ParseNumber(v, 0xFFFFFFFF);
             if (n) s.faults.disconnectAfterPayloadBytes = *n;
             return n.has_value();
         }},
    };
    return knobs;
}

}  // namespace sorv::simknobs
