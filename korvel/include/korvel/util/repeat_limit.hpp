#pragma once
// The readers' bounded warnings: the logging facade's repeat limit.

#include <vantorix/platform/repeat_limit.hpp>

namespace korvel {

using RepeatLimit = vantorix::log::RepeatLimit;

}  // namespace korvel
