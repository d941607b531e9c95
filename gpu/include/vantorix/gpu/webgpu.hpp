#pragma once
// The WebGPU back end as an arm of the shared GPU back-end set-up, and what the plug-in asks of it
// (the adapter list for its log, the shut-down at Unload).

#include <vantorix/gpu/setup.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vantorix::gpu::webgpu {

// The arm: builds `WgslProcessor`s for host-memory frames, off when NO_WGPU is set.
std::shared_ptr<gpu::GpuArm> make_webgpu_arm();

// Every usable adapter, enumerated once (again while the list is empty): one request per back end,
// Vulkan first (on Linux only when a Vulkan driver is installed), then OpenGL ES on our own
// surfaceless EGL display; adapters `left_out_reason` names (each logged at Info with its reason)
// and duplicates (same vendor, device and back end) are dropped. One text per list entry, in list
// order: "<name> (<back end>)". Never fails: a failure is logged and leaves the list as it was; an
// empty vector means no usable adapter.
std::vector<std::string> list_gpu_adapters();

// Releases what this back end started: the adapters of the list, the instance and our EGL display
// (terminated, which stops llvmpipe's threads), and the calling thread's context binding. Call when
// no processor is left (the plug-in's Unload, after the thread caches are released); processors
// still alive are counted, and while any is, nothing is released and false is returned. On Linux
// the library stays loaded, on Windows it is unloaded (every table `procs` gave ends); a later use
// starts everything again.
bool shutdown_webgpu();

}  // namespace vantorix::gpu::webgpu
