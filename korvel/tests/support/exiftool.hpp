#pragma once
// ExifTool's output by document, and the scratch file a test hands it. With `-ee -a -G3 -s`
// ExifTool prints one line "[DocN] Name : value" per value of each embedded document (sample).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace korvel::testing {

// Each tag name's values in one document, every value of a repeated name in the order printed.
using ExifToolDoc = std::map<std::string, std::vector<std::string>>;

// The "[DocN] Name : value" lines of `output`, document N at index N-1 (a document without a
// line stays empty). Names are trimmed, values kept as printed. Other lines (groups such as
// "[Main]", ExifTool's warnings) are passed over.
inline std::vector<ExifToolDoc> exiftool_docs(const std::string& output) {
    std::vector<ExifToolDoc> docs;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("[Doc", 0) != 0) continue;
        const auto close = line.find(']');
        const auto colon = line.find(" : ");
        if (close == std::string::npos || colon == std::string::npos || colon < close) continue;
        const std::size_t n = std::stoul(line.substr(4, close - 4));
        if (n == 0) continue;
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (docs.size() < n) docs.resize(n);
        docs[n - 1][name].push_back(line.substr(colon + 3));
    }
    return docs;
}

// `bytes` written to "<prefix><pid>-<name>" in the temporary folder (the process id keeps
// parallel test programs apart); the file is removed when this goes out of scope.
class ScratchFile {
public:
    ScratchFile(std::span<const std::uint8_t> bytes, std::string_view prefix, std::string_view name)
        : path_(std::filesystem::temp_directory_path() /
                (std::string(prefix) + std::to_string(getpid()) + "-" + std::string(name))) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace korvel::testing
