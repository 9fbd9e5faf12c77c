#pragma once
// A simulated station's runs, for the station's tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sample_folder.h"

namespace sorv {

// update --all on simulated stations: each chip's result, record and traffic.
class CliStationTest : public test::SampleFolderTest {
  protected:
    std::vector<std::string> Station(const std::string& sim) {
        return {"update", "--all", "--config", "s/Config.ini", "--sim", sim};
    }
#ifndef _WIN32
    // A station of `ports` chips on the real clock, with the options added,
    // once its first chip is sending the payload (its log says so). The
    // payload keeps its link time, so a signal sent now lands in it.
    test::Running StationInPayload(int ports, std::vector<std::string> options,
                                   const std::wstring& chipLog = test::kDefaultChipLog) {
        std::vector<std::string> args = {
            "update",
            "--all",
            "--config",
            "s/Config.ini",
            "--sim",
            "ports=" + std::to_string(ports) +
                ",erase_ms=400,validate_ms=50,boot_ms=20,process_ms=10"};
        args.insert(args.end(), options.begin(), options.end());
        const test::Running run = test::StartSorvisp(args, dir_.Folder());
        EXPECT_TRUE(test::WaitForText(dir_.PathOf(chipLog), "Sending F/W payload... started"));
        return run;
    }
#endif
    std::vector<nlohmann::json> JsonLines(const std::wstring& file) {
        std::istringstream in(dir_.Read(file));
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

}  // namespace sorv
