#pragma once
// The readable name of a type, for log records of caught exceptions.

#include <string>
#include <typeinfo>

namespace vantorix::platform {

// The type's name as the source spells it ("std::runtime_error") where the compiler's runtime can
// say it, else the implementation's own name for it. Never throws.
std::string type_name(const std::type_info& type) noexcept;

}  // namespace vantorix::platform
