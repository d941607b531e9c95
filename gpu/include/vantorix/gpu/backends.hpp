#pragma once
// What the plug-in asks of the GPU wing: the back ends installed in the order frames try them, what
// the machine offers (for Describe's render modes and log), the OpenCL device chosen when an OpenGL
// context is attached, and the shut-down at Unload. The switches and the frame back end (setup.hpp)
// and the CUDA copies of the CUDA render mode (cuda.hpp) come with it.

#include <vantorix/gpu/cuda.hpp>
#include <vantorix/gpu/setup.hpp>

#include <expected>
#include <string>
#include <vector>

namespace vantorix::gpu {

// Installs the GPU back ends in the order frames try them: OpenCL, then WebGPU; the CPU warp, the
// engine's own, stays behind them. Once per process; later calls keep the list installed first.
void install_backends();

// The OpenCL devices of the types VANTORIX_OPENCL_DEVICES allows, and those of them that share
// OpenGL textures (one text per device; empty while the OpenCL switch is off, or without an OpenCL
// loader or device).
std::vector<std::string> opencl_devices();
std::vector<std::string> gl_sharing_devices();

// The WebGPU adapters, "<name> (<back end>)" each; empty while NO_WGPU is set or none is usable.
std::vector<std::string> webgpu_adapters();

// Chooses the OpenCL device for frames of the host's OpenGL context; the error in its debug form.
std::expected<void, std::string> choose_opencl_device_for_gl();

// Releases what the back ends started (the processors of the render threads' caches and of ended
// threads, then WebGPU's adapters, instance and display), before the host unmaps the bundle.
void shutdown_backends();

}  // namespace vantorix::gpu
