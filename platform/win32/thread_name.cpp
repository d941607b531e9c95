// Thread descriptions (GetThreadDescription) are not read yet: threads count as unnamed.

#include "vantorix/platform/thread_name.hpp"

namespace vantorix::platform {

std::optional<std::string> current_thread_name() { return std::nullopt; }

}  // namespace vantorix::platform
