#pragma once
// Shared pieces of the phone-app tests: a scratch folder, streams over texts and the series of a
// result.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/phone_apps/phone_apps.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::phone_apps::testing {

inline std::string data_dir() { return VANTORIX_TEST_DATA_DIR; }

inline MemoryStream stream_of(std::string_view text) {
    return MemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A folder of its own below the system's temporary folder, removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view tag) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("vx-phone-" + std::string(tag) + "-" + std::to_string(vantorix::platform::process_id()) + "-" +
                 std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes `text` to the file `name` (which may hold sub-folders, written with '/') and returns its
    // full path with the system's separators, as the folder listing gives it.
    std::string write(std::string_view name, std::string_view text) const {
        const auto p = path_ / std::filesystem::path(std::string(name)).make_preferred();
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return p.string();
    }
    std::string mkdir(std::string_view name) const {
        const auto p = path_ / std::filesystem::path(std::string(name)).make_preferred();
        std::filesystem::create_directories(p);
        return p.string();
    }
    std::string at(std::string_view name) const { return (path_ / std::filesystem::path(std::string(name)).make_preferred()).string(); }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The series of `group` in the one sample of a result (empty when absent).
inline Vec_TimeVector3_f64 series(const SampleInfo& s, TagGroup group) {
    if (!s.tag_map) return {};
    const auto* v = tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, group, TagKey::Data);
    return v ? *v : Vec_TimeVector3_f64{};
}

inline const std::string* text_tag(const SampleInfo& s, TagGroup group, TagKey key) {
    return s.tag_map ? tag_value_as<std::string>(*s.tag_map, group, key) : nullptr;
}

#if VANTORIX_ORACLE_TESTS
// What `command` prints on its standard output (an oracle program).
inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}
#endif

inline std::size_t tag_count(const SampleInfo& s) {
    std::size_t n = 0;
    if (s.tag_map)
        for (const auto& [g, tags] : *s.tag_map) n += tags.size();
    return n;
}

}  // namespace korvel::phone_apps::testing
