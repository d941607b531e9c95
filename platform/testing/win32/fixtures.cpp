#include "vantorix/platform/testing/fixtures.hpp"

namespace vantorix::platform::testing {

std::expected<void, std::string> make_fifo(const std::filesystem::path&) {
    return std::unexpected("Windows file systems hold no FIFOs");
}

std::expected<void, std::string> make_unreadable(const std::filesystem::path&) {
    // A denying ACL would do on Windows itself, but Wine does not enforce access rights.
    return std::unexpected("access rights are not taken away on Windows");
}

}  // namespace vantorix::platform::testing
