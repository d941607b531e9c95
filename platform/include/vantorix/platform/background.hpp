#pragma once
// Threads a library starts and does not wait for (the reaper of a started program, a query of the
// host application): kept in one list, so that the library can stop and join them all before it
// is unloaded. A thread left running after that would wake in unmapped code.

#include <functional>
#include <stop_token>

namespace vantorix::platform {

// Runs `work` on a new thread, handing it the token that stop_background_threads() sets. The work
// must return soon after the stop is requested (or by itself within a bounded time). False when
// no thread could be started; `work` has then not run.
bool start_background_thread(std::function<void(std::stop_token)> work);

// Requests every background thread to stop and joins them all; threads started meanwhile are
// joined too. Never fails. Safe to call more than once and from any thread except a background
// thread itself (that one is skipped, not joined).
void stop_background_threads();

}  // namespace vantorix::platform
