#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace sorv::test {

// A trace's AUX records, without its header and its backends' starts and scans.
inline std::vector<nlohmann::json> AuxRecords(const std::string& trace) {
    std::istringstream in(trace);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line);
        if (record.contains("address")) records.push_back(std::move(record));
    }
    return records;
}

// Whether a trace's AUX records end with the failure signal: 0x55 written to
// 0x50E, whatever became of it.
inline testing::AssertionResult EndsWithFailureSignal(const std::vector<nlohmann::json>& records) {
    if (records.empty()) return testing::AssertionFailure() << "no AUX records";
    const nlohmann::json& last = records.back();
    if (last["kind"] == "native-write" && last["address"] == 0x50E && last["bytes"] == "55")
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the last record is " << last.dump();
}

}  // namespace sorv::test
