#pragma once
// The environment as each system reads and changes it (posix/ or win32/), for ScopedEnvironment.

#include <optional>
#include <string>

namespace vantorix::platform::testing::detail {

std::optional<std::string> get_variable(const std::string& name);
// Sets `name`, or removes it when `value` is none.
void set_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace vantorix::platform::testing::detail
