// Process services on Windows, through the wide API.

#include "vantorix/platform/system.hpp"

#include "wide.hpp"

#include <windows.h>

namespace vantorix::platform {

// When the system gives no path, the empty name passes through narrow and comes out as an empty
// string.
std::string executable_path() { return win32::narrow(win32::module_file_name(nullptr)); }

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

std::tm utc_time(std::time_t seconds) {
    std::tm utc{};
    if (::gmtime_s(&utc, &seconds) != 0) return std::tm{};
    return utc;
}

// A time that cannot be converted gives nullopt here, where utc_time gives an all-zero tm.
std::optional<std::tm> local_time(std::time_t seconds) {
    std::tm local{};
    if (::localtime_s(&local, &seconds) != 0) return std::nullopt;
    return local;
}

}  // namespace vantorix::platform
