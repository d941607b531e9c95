#pragma once
// File-system fixtures that only some systems can make (tests link this, programs never do).
// Each returns the reason when the system cannot make it, so a test leaves that case out and
// says why instead of failing.

#include <expected>
#include <filesystem>
#include <string>

namespace vantorix::platform::testing {

// A FIFO (named pipe) at `path`.
std::expected<void, std::string> make_fifo(const std::filesystem::path& path);

// Takes every access right from the existing file `path`, so that opening it is refused.
std::expected<void, std::string> make_unreadable(const std::filesystem::path& path);

// A symbolic link at `link` to `target`.
std::expected<void, std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Prints "fixture left out: <what>: <reason>" to the test's output.
void report_missing_fixture(const std::string& what, const std::string& reason);

}  // namespace vantorix::platform::testing
