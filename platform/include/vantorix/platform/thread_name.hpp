#pragma once
// The calling thread's name as the system keeps it, for failure records.

#include <optional>
#include <string>

namespace vantorix::platform {

// None when the thread has no name or the system keeps none.
std::optional<std::string> current_thread_name();

}  // namespace vantorix::platform
