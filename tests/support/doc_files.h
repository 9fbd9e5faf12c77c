/*
 * Reads the project's documents from the source tree that SORV_SOURCE_DIR names at build time.
 * DocFiles builds the list, and each entry opens its file only when Text or Lines is called.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorv {

// A document of the source tree: the README, a file of docs/, or the manual.
struct DocFile {
    std::string name;  // from the source tree's root
    bool manual = false;

    // A file that cannot be opened gives an empty string, not an error.
    std::string Text() const {
        std::ifstream in(std::filesystem::path(SORV_SOURCE_DIR) / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Text());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

inline constexpr char kManual[] = "packaging/man/sorvisp.1.scd";

inline std::vector<DocFile> DocFiles() {
    std::vector<DocFile> files{{"README.md"}, {kManual, true}};
    std::vector<std::string> docs;
    // Only docs/ itself is listed, not its subfolders, and a missing docs/ throws.
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(SORV_SOURCE_DIR) / "docs")) {
        if (e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
    }
    // Directory order is unspecified; sorting keeps the list the same on each machine.
    std::ranges::sort(docs);
    for (const std::string& d : docs)
        files.push_back({d});
    return files;
}

}  // namespace sorv
