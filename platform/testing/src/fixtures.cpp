/*
 * Holds the fixtures that need no code of their own per system, and the ScopedEnvironment that
 * both settings stores and tests change variables through. It reads and sets variables by the
 * detail functions of the system built for.
 */
#include "vantorix/platform/testing/fixtures.hpp"

#include "environment.hpp"

#include <vantorix/platform/system.hpp>

#include <cstdio>
#include <system_error>

namespace vantorix::platform::testing {

std::expected<void, std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec) return std::unexpected("create_symlink: " + ec.message());
    return {};
}

std::string system_absolute_path(const std::string& utf8_path) {
    return platform::path_to_utf8(std::filesystem::absolute(platform::path_from_utf8(utf8_path)).make_preferred());
}

void report_missing_fixture(const std::string& what, const std::string& reason) {
    std::printf("fixture left out: %s: %s\n", what.c_str(), reason.c_str());
    std::fflush(stdout);
}

ScopedEnvironment::~ScopedEnvironment() {
    // Newest first: for a variable unset at first, then set to a and to b, this puts back a and
    // then removes it.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) detail::set_variable(it->first, it->second);
}

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, detail::get_variable(name));
    detail::set_variable(name, value);
}

}  // namespace vantorix::platform::testing
