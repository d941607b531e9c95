#pragma once
// The process-wide thread pool (oneTBB) as a plug-in has to treat it. Its workers start with the
// first parallel loop and stay for the life of the process: they cannot be stopped while the
// host's own render threads, which joined the pool's arena, are alive, and a host unloads the
// plug-in while they are. So the library that holds the pool's code is pinned (never unmapped):
// the plug-in's own binary, which links oneTBB in on Linux and Windows alike.

namespace vantorix::plugin {

// Pins the pool's library, once per process; called before the first work that can start the
// pool. A failure is logged and changes nothing else.
void pin_thread_pool();

}  // namespace vantorix::plugin
