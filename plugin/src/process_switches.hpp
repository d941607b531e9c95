#pragma once
// Process-wide switches and the failure hook installed by Load.

#include <source_location>
#include <string_view>

namespace vantorix::plugin {

// The OpenCL back end's switch (the engine's, `gpu::BackendSwitches`): off when the
// environment variable NO_OPENCL held a non-empty text when it was first asked, or once
// disable_opencl() has run. An atomic, never the process environment: render threads must not call
// setenv while others read the environment.
bool opencl_disabled();
void disable_opencl();

// Makes failures inside the plug-in's code reach the log: report_panic writes the Error record
// "thread '<name>' panicked at '<message>': <file>:<line>" with the target "panic", and a
// terminate handler does the same for a failure nothing caught. Installing again replaces the
// earlier hook.
void install_panic_hook();
bool panic_hook_installed();
void report_panic(std::string_view message, const std::source_location& where);

}  // namespace vantorix::plugin
