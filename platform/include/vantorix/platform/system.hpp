#pragma once
// Process-wide services of the operating system: the running program's path, its arguments as
// UTF-8, the process number, UTC calendar time and UTF-8 file-system paths.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

// The full path of the running program, UTF-8; empty when the system does not say.
std::string executable_path();

// The program's arguments as UTF-8, argv[0] first. On Windows they are read from the wide command
// line (argv's narrow texts lose every character outside the ANSI code page); elsewhere they are
// argv's bytes.
std::vector<std::string> utf8_arguments(int argc, char** argv);

std::uint64_t process_id();

// `seconds` since 1970 as a UTC calendar time; all zero fields when the system cannot convert it.
std::tm utc_time(std::time_t seconds);
// `seconds` since 1970 as a local calendar time in the system's time zone; none when the system
// cannot convert it.
std::optional<std::tm> local_time(std::time_t seconds);

// A path from UTF-8 text, and back. std::filesystem::path(std::string) reads the text in the
// ANSI code page on Windows; these keep every character on every system.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vantorix::platform
