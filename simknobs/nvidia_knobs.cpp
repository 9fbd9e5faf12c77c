/*
 * Turns the nv_ knob values of a --sim text into an emulated NVIDIA driver: its GPUs and displays
 * go to SimSetup::nvTopology, its failures to nvFaults. ParseSimKnobs finds a row of the table by
 * name and calls its function, which stores the value and returns whether it was good. The parsers
 * here give no message of their own; the caller builds one from the row's help text.
 */
#include "simknobs/nvidia_knobs.h"

#include "simknobs/knob_table.h"

#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

// Tokens act on d from left to right, so a later one overrides: usbc after hdmi ends as
// DisplayPort with connector 113. False can leave d half changed; ParseDisplay then drops it.
bool ApplyToken(const std::string& token, nvapi::DisplaySpec& d) {
    const auto eq = token.find('=');
    const std::string key = token.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : token.substr(eq + 1);
    // Bare words and key=value tokens are separate sets: "off=1" is refused, and so is "nodes"
    // alone.
    if (eq == std::string::npos) {
        if (key == "dp" || key == "usbc" || key == "hdmi") {
            d.displayPort = key != "hdmi";
            if (key == "hdmi") d.connectors = {97};
            if (key == "usbc") d.connectors = {113};
        } else if (key == "off") {
            d.connected = false;
        } else if (key == "mst") {
            d.mstRoot = true;
        } else if (key == "chip") {
            d.chip = true;
        } else {
            return false;
        }
        return true;
    }
    if (key == "nodes") {
        const auto n = ParseNumber(value, 16);
        if (n) d.nodes = static_cast<uint32_t>(*n);
        return n.has_value();
    }
    if (key == "node") {
        const auto n = ParseSigned(value);
        if (n) d.nodeType = *n;
        return n.has_value();
    }
    if (key == "conn") {
        // The codes replace what hdmi or usbc set before: "hdmi+conn=113" ends with 113 alone,
        // "conn=113+hdmi" with 97.
        d.connectors.clear();
        return ForEachPart(value, '/', [&](const std::string& code) {
            const auto n = ParseNumber(code, 0xFFFFFFFF);
            if (n) d.connectors.push_back(static_cast<uint32_t>(*n));
            return n.has_value();
        });
    }
    return false;
}

}  // namespace

std::optional<nvapi::DisplaySpec> ParseDisplay(const std::string& text) {
    const auto colon = text.find(':');
    // GPUs count from 0 here, hence a limit one below that of nv_gpus. Without a colon substr
    // takes the whole text, so "1" is GPU 1 with a default display.
    const auto gpu = ParseNumber(text.substr(0, colon), nvapi::kMaxPhysicalGpus - 1);
    if (!gpu) return std::nullopt;
    nvapi::DisplaySpec d;
    d.gpu = static_cast<uint32_t>(*gpu);
    // Must come before the tokens are cut: npos + 1 wraps to 0, and the GPU number would be taken
    // for a token.
    if (colon == std::string::npos) return d;
    if (!ForEachPart(text.substr(colon + 1), '+',
                     [&](const std::string& token) { return ApplyToken(token, d); }))
        return std::nullopt;
    return d;
}

std::optional<nvapi::DriverFaults::Entry> ParseEntryFault(const std::string& text) {
    const auto f = ParseNamedFault(text);
    // 0 stands for no such entry point, so one check covers both a malformed text and an unknown
    // name.
    const uint32_t id = f ? nvapi::EntryByName(f->name) : 0;
    if (id == 0) return std::nullopt;
    return nvapi::DriverFaults::Entry{id, f->value, f->nth};
}

std::span<const Knob> NvidiaKnobs() {
    // Static, so the span returned and the row pointers that callers keep stay valid after the
    // call.
    static const Knob knobs[] = {
        {"nv_gpus", "emulated NVIDIA driver: number of GPUs (1..64)",
         [](SimSetup& s, const std::string& v) {
             const auto n = ParseNumber(v, nvapi::kMaxPhysicalGpus);
             if (n) s.nvTopology.gpus = static_cast<uint32_t>(*n);
             return n.has_value();
         }},
        {"nv_gpu_name", "TEXT: the GPUs' name",
         [](SimSetup& s, const std::string& v) {
             s.nvTopology.gpuName = v;
             // 63 bytes is the longest name taken.
             return v.size() < 64;
         }},
        {"nv_driver", "N: the driver version number",
         [](SimSetup& s, const std::string& v) {
             const auto n = ParseNumber(v, 0xFFFFFFFF);
             if (n) s.nvTopology.driverVersion = static_cast<uint32_t>(*n);
             return n.has_value();
         }},
        {"nv_display",
         "GPU:TOKEN+...: a display, in order (dp | usbc | hdmi, off, mst, nodes=N, node=TYPE, "
         "conn=CODE/CODE, chip); may repeat; none: one DP display with the chip",
         [](SimSetup& s, const std::string& v) {
             const auto d = ParseDisplay(v);
             if (d) s.nvTopology.displays.push_back(*d);
             return d.has_value();
         }},
        {"nv_fail", "ENTRY:STATUS[@N]: the entry point returns STATUS (every call, or the Nth)",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseEntryFault(v);
             if (f) s.nvFaults.entries.push_back(*f);
             return f.has_value();
         }},
        {"nv_missing", "ENTRY: the library lacks the entry point",
         [](SimSetup& s, const std::string& v) {
             const uint32_t id = nvapi::EntryByName(v);
             if (id != 0) s.nvFaults.missing.push_back(id);
             return id != 0;
         }},
        {"nv_reply",
         "STATUS[@N][*COUNT][%EVERY]: AUX reply status from request N on (COUNT of them; with "
         "%EVERY "
         "each EVERYth, from the EVERYth unless @N)",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseSeries(v);
             if (f) s.nvFaults.replies.push_back(*f);
             return f.has_value();
         }},
    };
    return knobs;
}

}  // namespace sorv::simknobs
