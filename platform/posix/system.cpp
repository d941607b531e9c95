// Process services on POSIX systems.

#include "vantorix/platform/system.hpp"

#include <unistd.h>

#include <system_error>

namespace vantorix::platform {

std::string executable_path() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::uint64_t process_id() { return std::uint64_t(::getpid()); }

std::tm utc_time(std::time_t seconds) {
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) return std::tm{};
    return utc;
}

std::optional<std::tm> local_time(std::time_t seconds) {
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return local;
}

}  // namespace vantorix::platform
