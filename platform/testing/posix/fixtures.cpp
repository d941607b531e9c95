#include "vantorix/platform/testing/fixtures.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace vantorix::platform::testing {

std::expected<void, std::string> make_fifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return std::unexpected(std::string("mkfifo: ") + std::strerror(errno));
    return {};
}

std::expected<void, std::string> make_unreadable(const std::filesystem::path& path) {
    if (::geteuid() == 0) return std::unexpected("running as root, which may read every file");
    if (::chmod(path.c_str(), 0) != 0) return std::unexpected(std::string("chmod: ") + std::strerror(errno));
    return {};
}

}  // namespace vantorix::platform::testing
