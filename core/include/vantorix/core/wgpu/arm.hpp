#pragma once
// The GPU abstraction (WebGPU) as an arm of the shared GPU back-end set-up.

#include <vantorix/core/gpu/setup.hpp>

#include <memory>

namespace vantorix::core::wgpu {

// The arm: builds `WgslProcessor`s for host-memory frames, off when NO_WGPU is set.
std::shared_ptr<gpu::GpuArm> make_wgsl_arm();

// Installs that arm into the shared set-up (once per process; later calls keep the first).
void install_wgsl_arm();

}  // namespace vantorix::core::wgpu
