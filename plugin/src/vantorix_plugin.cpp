#include "vantorix_plugin.hpp"

#include "cuda_staging.hpp"
#include "instance.hpp"
#include "instance_changed.hpp"
#include "log_file.hpp"
#include "messages.hpp"
#include "parameters.hpp"
#include "process_switches.hpp"
#include "render.hpp"
#include "resolve_query.hpp"
#include "vantorix/gpu/backends.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/background.hpp"
#include "vantorix/platform/log.hpp"

#include <exception>
#include <source_location>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";

template <class... F>
struct Overloads : F... {
    using F::operator()...;
};
template <class... F>
Overloads(F...) -> Overloads<F...>;

// True only for the exact text "true": hosts write "false", "needed" and others too.
bool host_capability(const ofx::PropertySetHandle& host, const char* property) {
    auto value = ofx::get_string_property(host, property);
    return value && *value == "true";
}

}  // namespace

ofx::ActionResult VantorixPlugin::load(const ofx::PluginContext& context) {
    install_panic_hook();
    remember_host(context.suites);
    gpu::install_backends();
    return ofx::kOfxStatOK;
}

ofx::ActionResult VantorixPlugin::describe(const ofx::PluginContext& context, const ofx::ImageEffectHandle& descriptor) {
    auto depths = ofx::get_int_property(context.host, "OfxImageEffectPropMultipleClipDepths");
    if (!depths) return std::unexpected(depths.error());
    host_supports_multiple_clip_depths = *depths != 0;

    const bool opencl = host_capability(context.host, "OfxImageEffectPropOpenCLRenderSupported");
    const bool opengl = host_capability(context.host, "OfxImageEffectPropOpenGLRenderSupported");
    const bool cuda = host_capability(context.host, "OfxImageEffectPropCudaRenderSupported");
    const bool metal = host_capability(context.host, "OfxImageEffectPropMetalRenderSupported");
    VX_INFO(kTarget, "Host supports OpenGL: {}", opengl);
    VX_INFO(kTarget, "Host supports OpenCL: {}", opencl);
    VX_INFO(kTarget, "Host supports CUDA: {}", cuda);
    VX_INFO(kTarget, "Host supports Metal: {}", metal);
    if (!opencl && !opengl) disable_opencl();

    auto props = ofx::effect_property_set(descriptor);
    if (!props) return std::unexpected(props.error());
    const ofx::PropertySetHandle& p = *props;
    using Write = ofx::Result<void> (*)(const ofx::PropertySetHandle&);
    static constexpr Write kWrites[] = {
        [](const ofx::PropertySetHandle& h) { return ofx::set_string_property(h, "OfxImageEffectPluginPropGrouping", "Warp"); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_string_property(h, "OfxPropLabel", "Vantorix"); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_string_property(h, "OfxPropShortLabel", "Vantorix"); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_string_property(h, "OfxPropLongLabel", "Vantorix"); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_supported_pixel_depths(h); },
        [](const ofx::PropertySetHandle& h) {
            return ofx::set_static_string_property(h, "OfxImageEffectPropSupportedContexts", 0, "OfxImageEffectContextFilter");
        },
        [](const ofx::PropertySetHandle& h) { return ofx::set_int_property(h, "OfxImageEffectPropSupportsTiles", 0); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_int_property(h, "OfxImageEffectPluginPropSingleInstance", 0); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_int_property(h, "OfxImageEffectPluginPropHostFrameThreading", 0); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_render_thread_safety(h); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_int_property(h, "OfxImageEffectPropSupportsMultiResolution", 1); },
        [](const ofx::PropertySetHandle& h) { return ofx::set_int_property(h, "OfxImageEffectPropTemporalClipAccess", 1); },
    };
    for (Write write : kWrites)
        if (auto r = write(p); !r) return std::unexpected(r.error());

    // OpenGL frames are served only through an OpenCL device that shares OpenGL textures: without
    // one, a host told that OpenGL works would see every OpenGL render fail.
    if (opengl && !opencl && !cuda && !metal) {
        if (!gpu::gl_sharing_devices().empty())
            (void)ofx::set_string_property(p, "OfxImageEffectPropOpenGLRenderSupported", "true");
        return ofx::kOfxStatOK;
    }
    if (!gpu::opencl_devices().empty()) {
        (void)ofx::set_string_property(p, "OfxImageEffectPropOpenCLRenderSupported", "true");
        if (!gpu::gl_sharing_devices().empty())
            (void)ofx::set_string_property(p, "OfxImageEffectPropOpenGLRenderSupported", "true");
    }
    // CUDA frames are copied into host memory and back (see CudaStaging), so every back end serves
    // them: that mode is declared whenever the CUDA libraries load.
    if (cuda && cuda_render_available()) (void)ofx::set_string_property(p, "OfxImageEffectPropCudaRenderSupported", "true");
    // The WebGPU adapters (none while NO_WGPU is set): which GPUs and back ends exist,
    // for the log; frames go to them through the host-memory (CPU) render mode. Written before the
    // log file opens, like the lines above: the first Describe's reach it only when a logger was
    // there already.
    const std::vector<std::string> adapters = gpu::webgpu_adapters();
    for (const std::string& a : adapters) VX_INFO(kTarget, "WebGPU adapter: {}", a);
    if (adapters.empty()) VX_INFO(kTarget, "No WebGPU adapter");
    if (!logger_initialized && install_log_file(p)) logger_initialized = true;
    // The switches were read before the file opened: what they refused is said now, once.
    if (logger_initialized) gpu::BackendSwitches::log_unknown_values();
    return ofx::kOfxStatOK;
}

ofx::ActionResult VantorixPlugin::opengl_context_attached() {
    VX_INFO(kTarget, "OpenGLContextAttached");
    // The set-up runs once per process, also when two contexts are attached at once.
    if (gpu_initialized.exchange(true)) return ofx::kOfxStatOK;
    if (!gpu::BackendSwitches::opencl_off()) {
        try {
            auto chosen = gpu::choose_opencl_device_for_gl();
            if (!chosen) VX_ERROR("vantorix_core::gpu", "OpenCL error init: {}", chosen.error());
        } catch (const std::exception& e) {
            VX_ERROR("vantorix_core::gpu", "Failed to initialize OpenCL {}", e.what());
        } catch (...) {
            VX_ERROR("vantorix_core::gpu", "Failed to initialize OpenCL {}", "Any { .. }");
        }
    }
    return ofx::kOfxStatOK;
}

ofx::ActionResult VantorixPlugin::execute(const ofx::PluginContext& context, const ofx::Action& action) {
    try {
        return std::visit(
            Overloads{
                [&](const ofx::action::Load&) { return load(context); },
                // The plug-in's own threads end here; the host may unmap it right after.
                [&](const ofx::action::Unload&) -> ofx::ActionResult {
                    platform::stop_background_threads();
                    // GPU processors of the host's render threads and of ended threads go now,
                    // while the code that releases them is still mapped; then what WebGPU
                    // started: its adapters, instance and our EGL display with llvmpipe's threads.
                    gpu::shutdown_backends();
                    return ofx::kOfxStatReplyDefault;
                },
                [&](const ofx::action::Describe& a) { return describe(context, a.handle); },
                [&](const ofx::action::DescribeInContext& a) {
                    return describe_in_context(a.handle, find_fuscript().has_value());
                },
                [&](const ofx::action::CreateInstance& a) { return create_instance(a.handle); },
                [&](const ofx::action::DestroyInstance& a) { return destroy_instance(a.handle); },
                [&](const ofx::action::PurgeCaches& a) { return destroy_instance(a.handle); },
                [&](const ofx::action::GetRegionOfDefinition& a) { return get_region_of_definition(a); },
                [&](const ofx::action::InstanceChanged& a) { return instance_changed(a); },
                [&](const ofx::action::OpenGLContextAttached&) { return opengl_context_attached(); },
                [&](const ofx::action::OpenGLContextDetached&) -> ofx::ActionResult {
                    VX_INFO(kTarget, "OpenGLContextDetached");
                    return ofx::kOfxStatOK;
                },
                [&](const ofx::action::Render& a) { return render(a); },
                [&](const auto&) -> ofx::ActionResult { return ofx::kOfxStatReplyDefault; },
            },
            action);
    } catch (const std::exception& e) {
        if (panic_hook_installed()) report_panic(e.what(), std::source_location::current());
        throw;
    } catch (...) {
        if (panic_hook_installed()) report_panic({}, std::source_location::current());
        throw;
    }
}

}  // namespace vantorix::plugin
