// What the dialogs of every system share.

#include "vantorix/platform/dialog.hpp"

namespace vantorix::platform {

std::string windows_file_filter(std::span<const FileFilter> filters) {
    std::string out;
    for (const auto& filter : filters) {
        std::string patterns;
        for (const auto& ext : filter.extensions) {
            if (ext.find_first_of(std::string_view(";\0", 2)) != std::string::npos) continue;
            if (!patterns.empty()) patterns += ';';
            patterns += "*." + ext;
        }
        for (const char c : filter.name)
            if (c != '\0') out += c;
        out += '\0';
        out += patterns.empty() ? "*.*" : patterns;
        out += '\0';
    }
    out += '\0';
    return out;
}

}  // namespace vantorix::platform
