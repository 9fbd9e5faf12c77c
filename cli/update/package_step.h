#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cli/output/console.h"
#include "cli/update/update_steps.h"
#include "cli/verbs.h"
#include "engine/chip_info.h"
#include "engine/isp_engine.h"
#include "images/package_reader.h"

namespace sorv::cli {

// An update from a firmware package: the package is read and its signature
// and digests checked before any port is opened; once the chip is identified
// by reads alone, it is held to the manifest before anything is written.

struct CheckedPackage {
    std::wstring path;
    Package package;
    SignatureVerdict verdict;
    TrustedKeys keys;
    PackageRecord record;
};

// Reads the package and checks its signature against the trusted keys (the
// folders of --keys, else the default ones). 0, or an exit status with the
// error in `error` (naming the file): 4 for a package that is not taken,
// 2 for a --keys that is no folder. With `needTrust` false an untrusted or
// unsigned package still reads (package show). Keys left out are warned of.
int OpenPackage(Console& console, const std::string& pathArg, const std::string& keysArg,
                bool needTrust, CheckedPackage& out, std::string& error);

// Why the chip may not take the package (empty: it may). `olderAllowed`
// lets a package older than the chip's firmware through; `note` then says so.
std::string ChipRefusal(const Manifest& manifest, const ChipBefore& chip, bool olderAllowed,
                        std::string& note);

// The package's image loaded into the engine as a file would be.
LoadedImage LoadPackageImage(IspEngine& engine, const CheckedPackage& p, const char* role);

// {name, version, sha256, keyId} for the history, the JSON and the events.
nlohmann::json PackageJson(const PackageRecord& record);

// The images an update takes, chosen before any port is opened: a
// package's, read and checked whole, or the loose files of the options and
// the settings.
struct RunImageChoice {
    CheckedPackage pkg;
    bool fromPackage = false;
    std::wstring fwPath;
    std::wstring driverPath;  // empty for a package's
};
// 0, or an exit status with the error; `doc` gets the package's record once
// it is read, refused or not.
int ChooseRunImages(Context& ctx, const UpdateOptions& options, nlohmann::json& doc,
                    RunImageChoice& choice, std::string& error);

// RequireSignedPackage=1: an update takes no loose --driver/--fw or
// settings' image files; the refusal (empty: none).
std::string LooseFilesRefusal(const Context& ctx, const UpdateOptions& options);

// The models and variants a package may name: one table, for package create
// and for every reader of a manifest.
std::set<std::string> KnownModels();
std::set<std::string> KnownVariants();
// Why a manifest's chips are not all known models, variants and cuts
// (empty: they are).
std::string RequirementProblem(const Manifest& manifest);

// "model Sorv_5120 (variant plain, cut 1.0)" for each chip, joined.
std::string ChipsText(const Manifest& manifest);

}  // namespace sorv::cli
