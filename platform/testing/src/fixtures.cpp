#include "vantorix/platform/testing/fixtures.hpp"

#include <cstdio>
#include <system_error>

namespace vantorix::platform::testing {

std::expected<void, std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec) return std::unexpected("create_symlink: " + ec.message());
    return {};
}

void report_missing_fixture(const std::string& what, const std::string& reason) {
    std::printf("fixture left out: %s: %s\n", what.c_str(), reason.c_str());
    std::fflush(stdout);
}

}  // namespace vantorix::platform::testing
