#include "simknobs/sim_options.h"

#include "simknobs/amd_knobs.h"
#include "simknobs/dotted_number.h"
#include "simknobs/igcl_knobs.h"
#include "simknobs/intel_knobs.h"
#include "simknobs/knob_values.h"
#ifndef _WIN32
#include "simknobs/linux_knobs.h"
#endif
#include "simknobs/nvidia_knobs.h"
#include "platform/program_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace sorv::simknobs {
namespace {

// "ADDRESS[@N][%EVERY]": every transaction at the address, the nth, or
// each EVERYth (from the nth).
std::optional<sim::AuxFault> FaultAt(const std::string& text, sim::AuxOp op) {
    const auto [where, every] = SplitLast(text, '%');
    const auto at = where.find('@');
    const auto address = ParseNumber(where.substr(0, at), 0xFFFFF);
    if (!address) return std::nullopt;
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

// "pK.": the port a knob is for alone, from 1.
std::optional<uint32_t> PortPrefix(const std::string& item) {
    const size_t dot = item.find('.');
    const size_t eq = item.find('=');
    if (item.size() < 3 || item[0] != 'p' || dot == std::string::npos || dot > eq) {
        return std::nullopt;
    }
    const auto n = ParseNumber(item.substr(1, dot - 1), 0xFFFF);
    return n && *n > 0 ? std::optional(static_cast<uint32_t>(*n)) : std::nullopt;
}

// Why a knob cannot be given to one chip alone; empty when it can.
std::string NotAChipKnob(const std::string& knob) {
    if (PortPrefix(knob)) return "a pK. knob cannot hold another";
    const std::string key = knob.substr(0, knob.find('='));
    if (key == "ports" || key == "clock") return fmt::format("{} is the whole run's knob", key);
    for (const char* prefix : {"nv_", "amd_", "intel_", "igcl_", "linux_"}) {
        if (key.starts_with(prefix))
            return fmt::format("{} describes the emulated driver, not one chip", key);
    }
    return "";
}

using Apply = std::function<bool(SimSetup&, const std::string&)>;

struct Knob {
    const char* name;
    const char* help;
    Apply apply;
};

Apply Ms(uint32_t sim::ChipConfig::*field) {
    return [field](SimSetup& s, const std::string& v) {
        const auto n = ParseNumber(v, 600000);
        if (n) s.config.*field = static_cast<uint32_t>(*n);
        return n.has_value();
    };
}

Apply Word(uint16_t sim::ChipConfig::*field) {
    return [field](SimSetup& s, const std::string& v) {
        const auto n = ParseNumber(v, 0xFFFF);
        if (n) s.config.*field = static_cast<uint16_t>(*n);
        return n.has_value();
    };
}

void SetNibble(uint16_t& word, int shift, unsigned value) {
    word = static_cast<uint16_t>((word & ~(0xF << shift)) | (value << shift));
}

const std::pair<const char*, sim::After> kAfterNames[] = {
    {"nothing", sim::After::Nothing},
    {"code-loading", sim::After::CodeLoading},
    {"driver", sim::After::Driver},
    {"driver-hung", sim::After::DriverHung},
    {"erase", sim::After::Erase},
    {"payload", sim::After::Payload},
    {"validation-failed", sim::After::ValidationFailed},
    {"failure-marker", sim::After::FailureMarker},
    {"validated", sim::After::Validated}};

const Knob kKnobs[] = {
    {"ports",
     "N: a station: the simulator has N ports (1..16), a chip on each; pK.KNOB=VALUE "
     "sets a chip knob for port K alone (NVIDIA, AMD, Intel: the K-th display with a chip)",
     [](SimSetup& s, const std::string& v) {
         const auto n = ParseNumber(v, 16);
         if (!n || *n == 0) return false;
         s.simPorts = static_cast<uint32_t>(*n);
         return true;
     }},
    {"mode", "irom | app: the chip runs its boot ROM or its firmware",
     [](SimSetup& s, const std::string& v) {
         if (v != "irom" && v != "app") return false;
         s.config.mode = v == "irom" ? sim::Mode::Irom : sim::Mode::App;
         return true;
     }},
    {"after",
     "STATE: where an earlier run left the chip: nothing, code-loading, driver, driver-hung, "
     "erase, payload:PERCENT, validation-failed, failure-marker, validated (docs/using.md: If an "
     "update fails)",
     [](SimSetup& s, const std::string& v) {
         for (const auto& [name, state] : kAfterNames) {
             if (v == name && state != sim::After::Payload) {
                 s.config.after = state;
                 return true;
             }
         }
         std::string percent = v.starts_with("payload:") ? v.substr(8) : "";
         if (percent.ends_with('%')) percent.pop_back();
         const auto n = percent.empty() ? std::nullopt : ParseNumber(percent, 100);
         if (!n) return false;
         s.config.after = sim::After::Payload;
         s.config.afterPercent = static_cast<uint32_t>(*n);
         return true;
     }},
    {"model", "5100 | 5120",
     [](SimSetup& s, const std::string& v) {
         if (v != "5100" && v != "5120") return false;
         SetNibble(s.config.chipWord, 8, v == "5100" ? 0 : 5);
         return true;
     }},
    {"variant", "none | adv-dev | hdcp-facs",
     [](SimSetup& s, const std::string& v) {
         const unsigned code = v == "none" ? 0 : v == "adv-dev" ? 8 : v == "hdcp-facs" ? 4 : 99;
         if (code == 99) return false;
         SetNibble(s.config.chipWord, 12, code);
         return true;
     }},
    {"cut", "MAJOR.MINOR hardware revision, each 0..15",
     [](SimSetup& s, const std::string& v) {
         const auto d = ParseDotted(v, 2);
         if (!d || (*d >> 8) > 15 || (*d & 0xFF) > 15) return false;
         s.config.chipWord =
             static_cast<uint16_t>((s.config.chipWord & 0xFF00) | (*d >> 8) << 4 | (*d & 0xF));
         return true;
     }},
    {"chip_word", "0xWXYZ: variant, model and cut in one word", Word(&sim::ChipConfig::chipWord)},
    {"fw", "MAJOR.MINOR.BUILD firmware of a chip in App mode",
     [](SimSetup& s, const std::string& v) {
         const auto d = ParseDotted(v, 3);
         if (d) s.config.fwVersion = *d << 8;
         return d.has_value();
     }},
    {"cmdb", "MAJOR.MINOR CMDB version, or none",
     [](SimSetup& s, const std::string& v) {
         if (v == "none") {
             s.config.cmdbPresent = false;
             return true;
         }
         const auto d = ParseDotted(v, 2);
         if (d) s.config.cmdbVersion = static_cast<uint16_t>(*d);
         return d.has_value();
     }},
    {"cmdb_rev", "A.B.C CMDB revision",
     [](SimSetup& s, const std::string& v) {
         const auto d = ParseDotted(v, 3);
         if (d) s.config.cmdbRevision = *d;
         return d.has_value();
     }},
    {"sink_count", "0 | 1: SINK_COUNT (0x200), 0 with nothing on the converter's output (1)",
     [](SimSetup& s, const std::string& v) {
         if (v != "0" && v != "1") return false;
         s.config.sinkCount = v == "1" ? 1 : 0;
         return true;
     }},
    {"flash_id", "flash ID, e.g. 0x00EF", Word(&sim::ChipConfig::flashId)},
    {"flash_kb", "flash size in KB (0: SPI flash not supported)",
     Word(&sim::ChipConfig::flashSizeKb)},
    {"erase_hint_ms", "erase time the chip proposes (1500)", Word(&sim::ChipConfig::eraseHintMs)},
    {"erase_ms", "how long the erase takes", Ms(&sim::ChipConfig::eraseMs)},
    {"restart_fw", "A.B.C | none: after an update the chip runs this F/W, or never answers again",
     [](SimSetup& s, const std::string& v) {
         // 0.0.0 would read as none: a version it runs is never zero.
         const auto d = v == "none" ? std::optional<uint32_t>(0) : ParseDotted(v, 3);
         if (!d || (*d == 0 && v != "none")) return false;
         s.faults.restartFw = *d << 8;
         return true;
     }},
    {"ignore_marker",
     "on | off: the chip ignores the failure marker and takes 0x01 and 0xFE in any state (a "
     "guess the protocol leaves open)",
     [](SimSetup& s, const std::string& v) {
         if (v != "on" && v != "off") return false;
         s.faults.ignoreMarker = v == "on";
         return true;
     }},
    {"latency",
     "US[:JITTER[:SEED]]: each AUX transaction takes US microseconds more, and up to JITTER more "
     "drawn from SEED (1): a slow or jittery link",
     [](SimSetup& s, const std::string& v) {
         std::vector<uint64_t> parts;
         const bool ok = ForEachPart(v, ':', [&](const std::string& p) {
             const auto n = ParseNumber(p, 10000000);
             if (n) parts.push_back(*n);
             return n.has_value();
         });
         if (!ok || parts.empty() || parts.size() > 3 || v.back() == ':') return false;
         s.config.latencyUs = static_cast<uint32_t>(parts[0]);
         s.config.jitterUs = parts.size() > 1 ? static_cast<uint32_t>(parts[1]) : 0;
         s.config.jitterSeed = parts.size() > 2 ? parts[2] : 1;
         return true;
     }},
    {"link", "on | off: each AUX transaction takes its time on a 1 Mbit/s link (on)",
     [](SimSetup& s, const std::string& v) {
         if (v != "on" && v != "off") return false;
         s.config.linkTime = v == "on";
         return true;
     }},
    {"boot_ms", "how long the ISP driver takes to start", Ms(&sim::ChipConfig::bootMs)},
    {"code_loading_ms", "from the code-loading request to ready",
     Ms(&sim::ChipConfig::codeLoadingMs)},
    {"cmdb_ms", "from the CMDB request to its answer", Ms(&sim::ChipConfig::cmdbMs)},
    {"flash_info_ms", "App mode: from the update request to flash information",
     Ms(&sim::ChipConfig::flashInfoMs)},
    {"receive_ms", "from a full payload window to its receipt",
     Ms(&sim::ChipConfig::windowReceiveMs)},
    {"process_ms", "from a window's receipt to processed", Ms(&sim::ChipConfig::windowProcessMs)},
    {"validate_ms", "from the whole payload to validated", Ms(&sim::ChipConfig::validateMs)},
    {"fail_read",
     "ADDRESS[@N][%EVERY]: reads there fail (only the Nth with @N; each EVERYth, from the Nth, "
     "with %EVERY); may repeat",
     [](SimSetup& s, const std::string& v) {
         const auto f = FaultAt(v, sim::AuxOp::Read);
         if (f) s.faults.aux.push_back(*f);
         return f.has_value();
     }},
    {"fail_write",
     "ADDRESS[@N][%EVERY]: writes there fail (only the Nth with @N; each EVERYth, from the Nth, "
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
         const auto colon = v.rfind(':');
         if (colon == std::string::npos) return false;
         auto f = FaultAt(v.substr(0, colon), sim::AuxOp::Any);
         const auto count = ParseNumber(v.substr(colon + 1), 1000);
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
         if (!reg || !value || (*reg != 0x50D && *reg != 0x50E)) return false;
         s.faults.stuck.push_back({static_cast<uint32_t>(*reg), static_cast<uint8_t>(*value)});
         return true;
     }},
    {"disconnect_after", "BYTES: the chip is gone after this many payload bytes",
     [](SimSetup& s, const std::string& v) {
         const auto n = ParseNumber(v, 0xFFFFFFFF);
         if (n) s.faults.disconnectAfterPayloadBytes = *n;
         return n.has_value();
     }},
    {"branch_id", "TEXT: the identification string at 0x503 (at most 6 characters)",
     [](SimSetup& s, const std::string& v) {
         if (v.size() > 6) return false;
         s.faults.branchId = v;
         return true;
     }},
    {"ddc", "none | null | short | long | checksum | noack | wrong-address | silent: probe reply",
     [](SimSetup& s, const std::string& v) {
         using D = sim::DdcFault;
         const std::pair<const char*, D> names[] = {{"none", D::None},
                                                    {"null", D::NullReply},
                                                    {"short", D::ShortReply},
                                                    {"long", D::LongReply},
                                                    {"checksum", D::BadChecksum},
                                                    {"noack", D::NoAck},
                                                    {"wrong-address", D::WrongAddress},
                                                    {"silent", D::Silent}};
         for (const auto& [name, fault] : names) {
             if (v == name) {
                 s.faults.ddc = fault;
                 return true;
             }
         }
         return false;
     }},
    {"nv_gpus", "emulated NVIDIA driver: number of GPUs (1..64)",
     [](SimSetup& s, const std::string& v) {
         const auto n = ParseNumber(v, nvapi::kMaxPhysicalGpus);
         if (n) s.nvTopology.gpus = static_cast<uint32_t>(*n);
         return n.has_value();
     }},
    {"nv_gpu_name", "TEXT: the GPUs' name",
     [](SimSetup& s, const std::string& v) {
         s.nvTopology.gpuName = v;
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
     "STATUS[@N][*COUNT][%EVERY]: AUX reply status from request N on (COUNT of them; with %EVERY "
     "each EVERYth, from the EVERYth unless @N)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseReplyFault(v);
         if (f) s.nvFaults.replies.push_back(*f);
         return f.has_value();
     }},
    {"amd_adapter",
     "TOKEN+...: an adapter, in order (inactive, nodisplays, index=N, name=TEXT); may repeat; "
     "none: one active adapter",
     [](SimSetup& s, const std::string& v) {
         const auto a = ParseAdapter(v);
         if (a) s.amdTopology.adapters.push_back(*a);
         return a.has_value();
     }},
    {"amd_display",
     "ADAPTER:TOKEN+...: a display, in order (dp | edp | usbc | hdmi | conn=CODE, logic=N, "
     "unmapped, "
     "disconnected, chip); may repeat; none: one DP display with the chip",
     [](SimSetup& s, const std::string& v) {
         const auto d = ParseAmdDisplay(v);
         if (d) s.amdTopology.displays.push_back(*d);
         return d.has_value();
     }},
    {"amd_fail", "FUNCTION:RESULT[@N]: the function returns RESULT (every call, or the Nth)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseAmdCallFault(v);
         if (f) s.amdFaults.calls.push_back(*f);
         return f.has_value();
     }},
    {"amd_missing", "FUNCTION: the library lacks the function",
     [](SimSetup& s, const std::string& v) {
         if (adl::FunctionByName(v).empty()) return false;
         s.amdFaults.missing.push_back(v);
         return true;
     }},
    {"amd_packet",
     "STATUS[@N][*COUNT][%EVERY]: native AUX packet status from packet N on (COUNT of them; with "
     "%EVERY each EVERYth, from the EVERYth unless @N)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseAmdSeries(v);
         if (f) s.amdFaults.packets.push_back(*f);
         return f.has_value();
     }},
    {"amd_ddc",
     "RESULT[@N][*COUNT][%EVERY]: DDC block access result from access N on (COUNT of them; with "
     "%EVERY each EVERYth, from the EVERYth unless @N)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseAmdSeries(v);
         if (f) s.amdFaults.ddcBlocks.push_back(*f);
         return f.has_value();
     }},
    {"intel_adapter", "TEXT: a display adapter with this description; may repeat",
     [](SimSetup& s, const std::string& v) {
         s.intelTopology.adapters.push_back({L"", std::wstring(v.begin(), v.end())});
         return !v.empty();
     }},
    {"intel_device",
     "ADAPTER:TOKEN+...: a device, in order (dp | hdmi | efp | crt | type=N, uid=N, detached, "
     "chip); may repeat; none: one DP device with the chip",
     [](SimSetup& s, const std::string& v) {
         const auto d = ParseIntelDevice(v);
         // A device id names one device.
         if (!d || (d->uid != 0 && std::ranges::any_of(s.intelTopology.devices, [&](const auto& o) {
                        return o.uid == d->uid;
                    })))
             return false;
         s.intelTopology.devices.push_back(*d);
         return true;
     }},
    {"intel_lspcon",
     "12..15 | unsupported: the chip behind that LS-PCON port, or no LS-PCON access",
     [](SimSetup& s, const std::string& v) {
         if (v == "unsupported") {
             s.intelTopology.lsPconSupported = false;
             return true;
         }
         const auto n = ParseNumber(v, 15);
         if (!n || *n < 12) return false;
         s.intelTopology.lsPconChip = static_cast<uint32_t>(*n);
         return true;
     }},
    {"intel_status",
     "STATUS[@N][*COUNT][%EVERY]: status word from request N on (COUNT of them; with %EVERY each "
     "EVERYth, from the EVERYth unless @N; 70: "
     "AUX defer)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseIntelStatus(v);
         if (f) s.intelFaults.statuses.push_back(*f);
         return f.has_value();
     }},
    {"intel_fail", "enum|read|write:RESULT[@N]: the COM call fails, status word untouched",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseIntelCallFault(v, false);
         if (f) s.intelFaults.calls.push_back(*f);
         return f.has_value();
     }},
    {"intel_fail0", "enum|read|write:RESULT[@N]: the COM call fails with the status word 0",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseIntelCallFault(v, true);
         if (f) s.intelFaults.calls.push_back(*f);
         return f.has_value();
     }},
    {"intel_server", "none: the COM server is not registered",
     [](SimSetup& s, const std::string& v) {
         s.intelFaults.unregistered = v == "none";
         return v == "none";
     }},
    {"igcl_adapter",
     "TOKEN+...: an IGCL adapter, in order (name=TEXT, vendor=N, system); may repeat",
     [](SimSetup& s, const std::string& v) {
         const auto a = ParseIgclAdapter(v);
         if (a) s.igclTopology.adapters.push_back(*a);
         return a.has_value();
     }},
    {"igcl_output",
     "ADAPTER:TOKEN+...: an IGCL output, in order (dp | hdmi | dvi | crt | type=N, typec | tb | "
     "usb4, id=N, detached, inactive, psr, mst, chip); may repeat; none: one DP output with the "
     "chip",
     [](SimSetup& s, const std::string& v) {
         const auto o = ParseIgclOutput(v);
         // An encoder id names one output.
         if (!o || (o->encoderId != 0 &&
                    std::ranges::any_of(s.igclTopology.outputs, [&](const auto& other) {
                        return other.encoderId == o->encoderId;
                    })))
             return false;
         s.igclTopology.outputs.push_back(*o);
         return true;
     }},
    {"igcl_fail", "FUNCTION:RESULT[@N]: the IGCL export returns RESULT (every call, or the Nth)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseIgclCallFault(v);
         if (f) s.igclFaults.calls.push_back(*f);
         return f.has_value();
     }},
    {"igcl_missing", "FUNCTION: ControlLib.dll lacks the export",
     [](SimSetup& s, const std::string& v) {
         if (igcl::FunctionByName(v).empty()) return false;
         s.igclFaults.missing.push_back(v);
         return true;
     }},
    {"igcl_aux",
     "RESULT[@N][*COUNT][%EVERY]: IGCL AUX result from call N on (COUNT of them; with %EVERY each "
     "EVERYth, from the EVERYth unless @N; "
     "0x48000013: AUX defer)",
     [](SimSetup& s, const std::string& v) {
         const auto f = ParseIgclAux(v);
         if (f) s.igclFaults.aux.push_back(*f);
         return f.has_value();
     }},
    {"igcl_admin", "yes | no: IGCL takes AUX writes only from an administrator (yes)",
     [](SimSetup& s, const std::string& v) {
         if (v != "yes" && v != "no") return false;
         s.igclFaults.administrator = v == "yes";
         return true;
     }},
    {"igcl_library", "none: ControlLib.dll is not installed",
     [](SimSetup& s, const std::string& v) {
         s.igclFaults.installed = v != "none";
         return v == "none";
     }},
#ifndef _WIN32
    {"linux_connector",
     "NAME:TOKEN+...: a DP connector, in order (disconnected or off, unknown, nohpd, noi2c, ddc, "
     "aux=N, i2c=N, chip; the "
     "Kth has aux K-1 and i2c K+2 unless told, one AUX device each); may repeat; none: card0-DP-1 "
     "with the chip",
     [](SimSetup& s, const std::string& v) {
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
         const auto n = ParseNumber(v, 16);
         if (n) s.linuxFaults.shortTransfers = static_cast<uint32_t>(*n);
         return n.has_value() && *n > 0;
     }},
    {"linux_kernel",
     "nodrm | noaux | noi2cdev: no DRM driver, no DP AUX character devices, or i2c-dev not "
     "loaded; may repeat",
     [](SimSetup& s, const std::string& v) {
         s.linuxFaults.noDrm = s.linuxFaults.noDrm || v == "nodrm";
         s.linuxFaults.noAuxDevices = s.linuxFaults.noAuxDevices || v == "noaux";
         s.linuxFaults.noI2cDev = s.linuxFaults.noI2cDev || v == "noi2cdev";
         return v == "nodrm" || v == "noaux" || v == "noi2cdev";
     }},
    {"linux_driver",
     "i915 | amdgpu | nouveau | i915-6.1 | i915-6.12 | amdgpu-6.1 | amdgpu-6.12 | nouveau-6.1 | "
     "nouveau-6.12: the graphics driver and Debian kernel (6.1: Debian 12, 6.12: Debian 13, a "
     "bare name's) whose AUX names, parents, errnos and retries the kernel has (i915)",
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
     "on | off: the driver detects a sink that restarted, reading its DPCD and EDID between the "
     "tool's transfers (on; i915 only)",
     [](SimSetup& s, const std::string& v) {
         s.linuxFaults.detect = v == "on";
         return v == "on" || v == "off";
     }},
    {"linux_aux",
     "read|write|i2c:nak|defer|i2cdefer|timeout|short|lostack[@N][*COUNT][%EVERY]: AUX "
     "transaction N on "
     "(COUNT of them; with %EVERY each EVERYth, from the EVERYth unless @N) answers so; lostack: "
     "the chip took it, the ACK was lost; may "
     "repeat",
     [](SimSetup& s, const std::string& v) { return ParseWireReply(v, s.linuxFaults); }},
    {"linux_remove",
     "N: the AUX device goes away (the driver unbound, or an MST port's converter unplugged) at "
     "the Nth native AUX transfer",
     [](SimSetup& s, const std::string& v) {
         const auto n = ParseNumber(v, 0xFFFFFFFF);
         if (n) s.linuxFaults.removeAt = static_cast<uint32_t>(*n);
         return n.has_value() && *n > 0;
     }},
    {"linux_nodes", "OWNER:GROUP:MODE: who owns the device nodes (root:root:0600, as devtmpfs)",
     [](SimSetup& s, const std::string& v) { return ParseNodes(v, s.linuxFaults); }},
    {"linux_oui", "on | off: the driver writes its own Source OUI each time it sees the chip anew",
     [](SimSetup& s, const std::string& v) {
         s.linuxFaults.driverOui = v == "on";
         return v == "on" || v == "off";
     }},
    {"linux_fwupd", "PID: fwupd's daemon runs with this process id",
     [](SimSetup& s, const std::string& v) {
         const auto n = ParseNumber(v, 0x3FFFFF);
         if (n) s.linuxFaults.fwupdPid = static_cast<int>(*n);
         return n.has_value() && *n > 0;
     }},
#endif
    {"clock", "real | virtual: virtual time makes every wait instant",
     [](SimSetup& s, const std::string& v) {
         if (v != "real" && v != "virtual") return false;
         s.virtualClock = v == "virtual";
         return true;
     }},
};

}  // namespace

adl::Topology SimSetup::AmdTopology() const {
    if (amdTopology.adapters.empty() && amdTopology.displays.empty())
        return adl::Topology::OneChip();
    return amdTopology;
}

igcl::Topology SimSetup::IgclTopology() const {
    igcl::Topology topology = igclTopology;
    if (topology.outputs.empty()) topology.outputs = igcl::Topology::OneChip().outputs;
    return topology;
}

cui::Topology SimSetup::IntelTopology() const {
    cui::Topology topology = intelTopology;
    if (topology.adapters.empty() && topology.devices.empty() && topology.lsPconChip == 0)
        topology.devices = cui::Topology::OneChip().devices;
    if (topology.adapters.empty()) topology.adapters.push_back({});
    return topology;
}

// Knobs that add one more of a kind (a fault, a display, a connector) each
// time; any other knob given twice is refused, not silently the last.
constexpr std::string_view kRepeatable[] = {
    "fail_read",    "fail_write",   "defer",        "stuck",       "nv_display",
    "nv_fail",      "nv_missing",   "nv_reply",     "amd_adapter", "amd_display",
    "amd_fail",     "amd_missing",  "amd_packet",   "amd_ddc",     "intel_adapter",
    "intel_device", "intel_status", "intel_fail",   "intel_fail0", "igcl_adapter",
    "igcl_output",  "igcl_fail",    "igcl_missing", "igcl_aux",    "linux_connector",
    "linux_kernel", "linux_aux",    "linux_fail",   "linux_short",
};

bool ParseSimKnobs(const std::string& knobs, SimSetup& setup, std::string& error,
                   const std::string& source) {
    std::istringstream in(knobs);
    std::set<std::string> given;
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty()) continue;
        if (item == "irom" || item == "app") item = "mode=" + item;  // the short form
        if (const auto port = PortPrefix(item)) {
            // One port's chip: checked now, applied when that chip is made.
            const std::string knob = item.substr(item.find('.') + 1);
            if (const std::string why = NotAChipKnob(knob); !why.empty()) {
                error = fmt::format("{}: '{}': {}", source, item, why);
                return false;
            }
            SimSetup scratch;
            if (!ParseSimKnobs(knob, scratch, error, source)) return false;
            std::string& own = setup.portKnobs[*port];
            if (!own.empty()) own += ',';
            own += knob;
            continue;
        }
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const Knob* knob = nullptr;
        for (const Knob& k : kKnobs) {
            if (key == k.name) knob = &k;
        }
        if (knob == nullptr) {
            error = fmt::format("{}: unknown knob '{}' (see '{} help sim')", source, key, kCliName);
            return false;
        }
        if (!given.insert(key).second &&
            std::ranges::find(kRepeatable, key) == std::end(kRepeatable)) {
            error = fmt::format("{}: the knob '{}' is given twice; give it once", source, key);
            return false;
        }
        if (eq == std::string::npos || !knob->apply(setup, value)) {
            error = fmt::format("{}: bad value '{}' for {} (expected {})", source, value, key,
                                knob->help);
            return false;
        }
    }
    return true;
}

std::pair<sim::ChipConfig, sim::Faults> SimSetup::ChipOnPort(uint32_t port) const {
    SimSetup own = *this;
    const auto it = portKnobs.find(port);
    std::string error;
    // Checked when parsed, so it applies.
    if (it != portKnobs.end()) ParseSimKnobs(it->second, own, error);
    return {own.config, own.faults};
}

std::string SimKnobsHelp() {
    std::string help = "Simulated chip knobs (--sim key=value,...):\n";
    for (const Knob& k : kKnobs)
        help += fmt::format("  {:<17} {}\n", k.name, k.help);
    return help + "NVIDIA entry points (ENTRY): " + nvapi::EntryNames() +
           "\nAMD functions (FUNCTION): " + adl::FunctionNames() +
           "\nIGCL functions (FUNCTION): " + igcl::FunctionNames() + "\n";
}

std::string AfterKnob(sim::After after, uint32_t percent) {
    for (const auto& [name, state] : kAfterNames) {
        if (state != after) continue;
        return after == sim::After::Payload ? fmt::format("payload:{}%", percent) : name;
    }
    return "nothing";
}

}  // namespace sorv::simknobs
