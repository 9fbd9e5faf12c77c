#pragma once

#include <string>
#include <vector>

#include "cli/context/context.h"
#include "cli/output/console.h"

namespace sorv::cli {

int RunScan(Context& ctx);
// Every chip on every port the backends reach, read by reads alone.
int RunScanAll(Context& ctx);
int RunInfo(Context& ctx, const std::string& fwPath);
// Says everything support needs about this station; --out writes it to a file.
int RunDiagnose(Context& ctx, const std::string& outPath);

struct UpdateOptions {
    std::string driver;
    std::string fw;
    std::string history;  // empty: the default history file
    bool noHistory = false;
    // A station: every chip, up to `jobs` at once (0: the backends' default),
    // leaving alone a chip that already runs the image's version.
    bool all = false;
    bool skipCurrent = false;
    unsigned jobs = 0;
    std::string events;  // the station's event stream: a file, or "-" for stdout
    // Check each chip's link before anything is written; a poor one is not
    // updated (--linkcheck, or LinkCheck=1 in the settings).
    bool linkCheck = false;
    // A firmware package instead of --driver and --fw, its signature
    // checked against the trusted keys (--keys: another folder of them).
    std::string package;
    std::string keys;
    bool allowOlder = false;
};
int RunUpdate(Context& ctx, const UpdateOptions& options);
int RunStation(Context& ctx, const UpdateOptions& options);

struct LinkCheckOptions {
    uint32_t reads = 200;
    std::string fw;  // the image set whose update time is predicted
    std::string driver;
    bool all = false;
    std::string history;  // empty: the default history file
    bool noHistory = false;
};
// Reads only; exit 3 when a link is poor. Each check is recorded in the
// history with its chip and port.
int RunLinkCheck(Context& ctx, const LinkCheckOptions& options);

struct CheckOptions {
    std::vector<std::string> files;  // kind from the size: up to 32 KB a driver
    std::vector<std::string> drivers;
    std::vector<std::string> fws;
};
int RunCheck(Console& console, const CheckOptions& options);

struct SampleOptions {
    std::string out = ".";
    std::string version = "2.1.7";
    uint32_t fwSize = 600000;
    uint32_t driverSize = 6000;
    bool force = false;
};
int RunSample(Console& console, const SampleOptions& options);

// package create|sign|show|verify FILE: firmware packages (verb_package.cpp).
struct PackageOptions {
    std::string action;
    std::string file;
    std::string fw;
    std::string driver;
    std::string notes;
    std::string name;
    std::vector<std::string> chips;  // MODEL[,variant=V][,cut=C]
    bool irom = false;
    std::string oldest;
    std::string newest;
    std::string signKey;
    std::string signature;
    std::string trustedComment;
    std::string out;
    std::string keys;
};
int RunPackage(Console& console, const PackageOptions& options);

struct HistoryOptions {
    std::string file;  // empty: the default history file
    size_t last = 0;   // 0: all
};
int RunHistory(Console& console, const HistoryOptions& options);

}  // namespace sorv::cli
