#include "gfx/emulated/emulated_exports.h"

#include <algorithm>
#include <cstring>

namespace sorv {

ExportTable::ExportTable(std::span<const ExportedFunction> functions) : functions_(functions) {
    for (const ExportedFunction& f : functions_)
        counts_.emplace_back(f.name, 0);
}

std::string ExportTable::NameOf(const std::string& name) const {
    for (const ExportedFunction& f : functions_) {
        if (name == f.name || name == f.shortName) return f.name;
    }
    return {};
}

std::string ExportTable::ShortNames() const {
    std::string names;
    for (const ExportedFunction& f : functions_) {
        if (!names.empty()) names += ' ';
        names += f.shortName;
    }
    return names;
}

void* ExportTable::Resolve(const char* name, const std::vector<std::string>& missing) const {
    if (std::find(missing.begin(), missing.end(), name) != missing.end()) return nullptr;
    for (const ExportedFunction& f : functions_) {
        if (std::strcmp(f.name, name) == 0) return f.address;
    }
    return nullptr;
}

uint32_t ExportTable::CountCall(const char* name) {
    std::lock_guard lock(mutex_);
    for (auto& [function, count] : counts_) {
        if (function == name) return ++count;
    }
    return 0;
}

}  // namespace sorv
