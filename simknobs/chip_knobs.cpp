// The chip's own knobs: what it is, where an earlier run left it, its
// replies and how long it takes.
#include <optional>

#include <fmt/format.h>

#include "simknobs/dotted_number.h"
#include "simknobs/knob_table.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

// Makes the setter for a field in milliseconds. The member pointer is captured by value, so the
// setter stays valid after this function returns. The limit of 600000 is ten minutes; a larger or
// unreadable number is refused and the field keeps its value.
Apply Ms(uint32_t sim::ChipConfig::*field) {
    return [field](SimSetup& s, const std::string& v) {
        const auto n = ParseNumber(v, 600000);
        if (n) s.config.*field = static_cast<uint32_t>(*n);
        return n.has_value();
    };
}

// The same for a 16-bit field. The limit is the field's own range, so 65536 is refused where the
// cast alone would turn it into 0.
Apply Word(uint16_t sim::ChipConfig::*field) {
    return [field](SimSetup& s, const std::string& v) {
        const auto n = ParseNumber(v, 0xFFFF);
        if (n) s.config.*field = static_cast<uint16_t>(*n);
        return n.has_value();
    };
}

// Replaces the four bits at shift and keeps the other twelve: 0x0512 with shift 8 and value 0
// becomes 0x0012. The value is not masked, so it must be at most 15 or it would spill into the
// bits above.
void SetNibble(uint16_t& word, int shift, unsigned value) {
    word = static_cast<uint16_t>((word & ~(0xF << shift)) | (value << shift));
}

// Read in both directions: the "after" knob looks up a state by its name and AfterKnob a name by
// its state. A new state needs an entry here, or the knob refuses it and AfterKnob calls it
// "nothing".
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

}  // namespace

// The table of the chip's knobs. Each setter checks its value in full before it writes, so a
// refused value changes nothing. What the chip is and its timing go to s.config, its misbehaviour
// to s.faults. Static, since the returned span points into it.
std::span<const Knob> ChipKnobs() {
    static const Knob knobs[] = {
        {"ports",
         "N: a station: the simulator has N ports (1..16), a chip on each; pK.KNOB=VALUE "
         "sets a chip knob for port K alone (NVIDIA, AMD, Intel: the K-th display with a chip)",
         [](SimSetup& s, const std::string& v) {
             const auto n = ParseNumber(v, 16);
             // ParseNumber has only an upper limit, so zero needs its own test.
             if (!n || *n == 0) return false;
             s.simPorts = static_cast<uint32_t>(*n);
             return true;
         }},
        {"mode", "irom | app: the chip runs its boot ROM or its firmware",
         [](SimSetup& s, const std::string& v) {
             if (v != "irom" && v != "app") return false;
             // Anything but "irom" becomes App here, which is right only because the line above
             // has refused all other words.
             s.config.mode = v == "irom" ? sim::Mode::Irom : sim::Mode::App;
             return true;
         }},
        {"after",
         "STATE: where an earlier run left the chip: nothing, code-loading, driver, driver-hung, "
         "erase, payload:PERCENT, validation-failed, failure-marker, validated (docs/using.md: If "
         "an "
         "update fails)",
         [](SimSetup& s, const std::string& v) {
             for (const auto& [name, state] : kAfterNames) {
                 // Payload is left out because it needs a percentage. A bare "payload" goes on to
                 // the code below, finds no number there and is refused.
                 if (v == name && state != sim::After::Payload) {
                     s.config.after = state;
                     return true;
                 }
             }
             // The 8 is the length of "payload:". One closing '%' is optional, so "payload:40" and
             // "payload:40%" both store 40.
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
             // The model is the second hexadecimal digit of the chip word: "5120" turns 0x8012
             // into 0x8512, with variant and cut kept.
             SetNibble(s.config.chipWord, 8, v == "5100" ? 0 : 5);
             return true;
         }},
        {"variant", "none | adv-dev | hdcp-facs",
         [](SimSetup& s, const std::string& v) {
             // 99 marks an unknown name. It does not fit in four bits, so it must be caught before
             // SetNibble, which would not mask it.
             const unsigned code = v == "none" ? 0 : v == "adv-dev" ? 8 : v == "hdcp-facs" ? 4 : 99;
             if (code == 99) return false;
             SetNibble(s.config.chipWord, 12, code);
             return true;
         }},
        {"cut", "MAJOR.MINOR hardware revision, each 0..15",
         [](SimSetup& s, const std::string& v) {
             const auto d = ParseDotted(v, 2);
             // ParseDotted packs "1.2" as 0x0102 and lets each part reach 255, while the chip word
             // has only four bits for each.
             if (!d || (*d >> 8) > 15 || (*d & 0xFF) > 15) return false;
             // Moves the two parts together into the low byte, so 0x0102 becomes 0x12. The high
             // byte is kept, so model, variant and cut can be given in any order; chip_word
             // replaces all of them, so it belongs before them.
             s.config.chipWord =
                 static_cast<uint16_t>((s.config.chipWord & 0xFF00) | (*d >> 8) << 4 | (*d & 0xF));
             return true;
         }},
        {"chip_word", "0xWXYZ: variant, model and cut in one word",
         Word(&sim::ChipConfig::chipWord)},
        {"fw", "MAJOR.MINOR.BUILD firmware of a chip in App mode",
         [](SimSetup& s, const std::string& v) {
             const auto d = ParseDotted(v, 3);
             // "1.2.3" is packed as 0x010203 and stored as 0x01020300, the layout VersionOf builds
             // from a firmware's bytes, with the lowest byte zero.
             if (d) s.config.fwVersion = *d << 8;
             return d.has_value();
         }},
        {"cmdb", "MAJOR.MINOR CMDB version, or none",
         [](SimSetup& s, const std::string& v) {
             // "none" is tested first because ParseDotted would refuse it. It clears only the flag
             // and leaves the stored version alone.
             if (v == "none") {
                 s.config.cmdbPresent = false;
                 return true;
             }
             const auto d = ParseDotted(v, 2);
             // Two parts of eight bits each fill the 16-bit field exactly: "2.5" is stored as
             // 0x0205.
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
        {"erase_hint_ms", "erase time the chip proposes (1500)",
         Word(&sim::ChipConfig::eraseHintMs)},
        {"erase_ms", "how long the erase takes", Ms(&sim::ChipConfig::eraseMs)},
        {"restart_fw",
         "A.B.C | none: after an update the chip runs this F/W, or never answers again",
         [](SimSetup& s, const std::string& v) {
             // 0.0.0 would read as none: a version it runs is never zero.
             const auto d = v == "none" ? std::optional<uint32_t>(0) : ParseDotted(v, 3);
             // Zero is how "none" is stored, so only that word may produce it.
             if (!d || (*d == 0 && v != "none")) return false;
             // Shifted like fwVersion, so both versions have the same layout; for "none" the
             // result stays 0.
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
        {"boot_ms", "how long the ISP driver takes to start", Ms(&sim::ChipConfig::bootMs)},
        {"code_loading_ms", "from the code-loading request to ready",
         Ms(&sim::ChipConfig::codeLoadingMs)},
        {"cmdb_ms", "from the CMDB request to its answer", Ms(&sim::ChipConfig::cmdbMs)},
        {"flash_info_ms", "App mode: from the update request to flash information",
         Ms(&sim::ChipConfig::flashInfoMs)},
        {"receive_ms", "from a full payload window to its receipt",
         Ms(&sim::ChipConfig::windowReceiveMs)},
        {"process_ms", "from a window's receipt to processed",
         Ms(&sim::ChipConfig::windowProcessMs)},
        {"validate_ms", "from the whole payload to validated", Ms(&sim::ChipConfig::validateMs)},
        {"branch_id", "TEXT: the identification string at 0x503 (at most 6 characters)",
         [](SimSetup& s, const std::string& v) {
             // The size counts bytes, so a character outside ASCII takes more than one of the six.
             // A longer text is refused, not cut.
             if (v.size() > 6) return false;
             s.faults.branchId = v;
             return true;
         }},
        {"ddc",
         "none | null | short | long | checksum | noack | wrong-address | silent: probe reply",
         [](SimSetup& s, const std::string& v) {
             using D = sim::DdcFault;
             // "none" is an entry of its own, so a later ddc=none takes back an earlier fault:
             // each use overwrites the last.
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
    };
    return knobs;
}

// The reverse of the "after" knob: it returns text that the knob accepts again. Payload with 40
// gives "payload:40%", whose '%' the knob strips; for the other states percent is ignored.
std::string AfterKnob(sim::After after, uint32_t percent) {
    for (const auto& [name, state] : kAfterNames) {
        if (state != after) continue;
        return after == sim::After::Payload ? fmt::format("payload:{}%", percent) : name;
    }
    // Reached only for a state that has no entry in kAfterNames.
    return "nothing";
}

}  // namespace sorv::simknobs
