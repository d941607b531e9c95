#pragma once
// Reading what the fake program (platform/testing/fake/fake_program.cpp) recorded.

#include "vantorix/platform/system.hpp"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantorix::platform::testing {

// A copy of the fake program at `folder`/`relative` (UTF-8, "/" separated; folders made as
// needed); its path as UTF-8 with the system's own separators.
inline std::string install_fake_program(const std::filesystem::path& fake, const std::filesystem::path& folder,
                                        const std::string& relative) {
    const std::filesystem::path p = (folder / platform::path_from_utf8(relative)).make_preferred();
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::copy_file(fake, p, std::filesystem::copy_options::overwrite_existing);
    return platform::path_to_utf8(p);
}

// One entry per run: its argv, argv[0] first, each argument byte for byte. A damaged record gives
// what was read up to the damage.
inline std::vector<std::vector<std::string>> read_fake_runs(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> runs;
    std::size_t pos = 0;
    while (bytes.compare(pos, 5, "argc ") == 0) {
        const std::size_t eol = bytes.find('\n', pos);
        if (eol == std::string::npos) break;
        const int argc = std::stoi(bytes.substr(pos + 5, eol - pos - 5));
        pos = eol + 1;
        std::vector<std::string> argv;
        for (int i = 0; i < argc; ++i) {
            const std::size_t colon = bytes.find(':', pos);
            if (colon == std::string::npos) return runs;
            const std::size_t len = std::stoul(bytes.substr(pos, colon - pos));
            argv.push_back(bytes.substr(colon + 1, len));
            pos = colon + 1 + len + 1;
        }
        runs.push_back(std::move(argv));
    }
    return runs;
}

}  // namespace vantorix::platform::testing
