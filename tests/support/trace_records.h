#pragma once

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

}  // namespace sorv::test
