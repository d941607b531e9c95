// The plug-in's one door into the GPU wing.

#include <vantorix/gpu/backends.hpp>

#include <vantorix/gpu/opencl.hpp>
#include <vantorix/gpu/webgpu.hpp>

#include <mutex>
#include <optional>

namespace vantorix::gpu {

void install_backends() {
    static std::once_flag once;
    std::call_once(once, [] { install_gpu_arms({make_opencl_arm(), webgpu::make_webgpu_arm()}); });
}

// A back end switched off is not even asked: Describe must not declare what no frame will get.
std::vector<std::string> opencl_devices() {
    return BackendSwitches::opencl_off() ? std::vector<std::string>{} : list_opencl_devices();
}

std::vector<std::string> gl_sharing_devices() {
    return BackendSwitches::opencl_off() ? std::vector<std::string>{} : list_gl_sharing_devices();
}

std::vector<std::string> webgpu_adapters() {
    return BackendSwitches::webgpu_off() ? std::vector<std::string>{} : webgpu::list_gpu_adapters();
}

std::expected<void, std::string> choose_opencl_device_for_gl() {
    auto chosen = choose_opencl_device(std::nullopt);
    if (!chosen) return std::unexpected(chosen.error().debug());
    return {};
}

void shutdown_backends() {
    release_thread_caches();
    wait_for_processor_hand_offs();
    webgpu::shutdown_webgpu();
}

}  // namespace vantorix::gpu
