// vantorix-host: loads an OFX bundle, runs a list of actions on its first plug-in and prints what
// the host saw (suites fetched, properties written, statuses answered).

#include "vantorix/host/arguments.hpp"
#include "vantorix/host/host.hpp"
#include "vantorix/host/video.hpp"
#include "vantorix/platform/system.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vantorix::host;

void usage() {
    std::fputs(
        "usage: vantorix-host [options] BUNDLE [ACTION...]\n"
        "  BUNDLE   a .ofx.bundle folder or the plug-in binary inside it\n"
        "  ACTION   Load, Describe, DescribeInContext, CreateInstance, GetRegionOfDefinition,\n"
        "           DestroyInstance, PurgeCaches, Unload, or any OFX action name\n"
        "           (default: Load Describe Unload); a user's edit of a parameter:\n"
        "           Press:NAME (a button), Set:NAME=VALUE, Key:NAME@TIME=VALUE (a keyframe);\n"
        "           Wait:MS to give background work time;\n"
        "           Render:TIME or Render:FIRST-LAST (each frame of the range, in CPU mode unless --cuda)\n"
        "options:\n"
        "  --source-rod X1,Y1,X2,Y2      the source clip's region of definition\n"
        "  --source-video FILE           the source clip's frames come from this video (through ffmpeg);\n"
        "                                its size, frame rate and frame count become the clip's\n"
        "  --source-size WxH             the size of the source clip's images (default 16x8, or the video's)\n"
        "  --source-fps FPS              the source clip's frame rate (default 25, or the video's)\n"
        "  --source-depth byte|short|float  their pixel depth (default float)\n"
        "  --output-size WxH             the size of the output clip's images (default: the source's)\n"
        "  --output-depth byte|short|float  their pixel depth (default: the source's)\n"
        "  --output-video FILE           Render ranges write their frames into this video (through\n"
        "                                ffmpeg; .mkv: lossless FFV1), in time order\n"
        "  --threads N                   Render ranges run on N threads at once (default 1)\n"
        "  --opencl                      render in OpenCL mode: the host's own OpenCL context and queue on\n"
        "                                the first device, images in OpenCL buffers (when the plug-in\n"
        "                                declares OpenCL rendering); a render answering 1002 is rendered\n"
        "                                again in CPU mode\n"
        "  --opencl-short-output         with --opencl: output buffers of half their size (a failing render)\n"
        "  --host-string NAME=VALUE      set a text property of the host (e.g. a render capability)\n"
        "  --drop-host-property NAME     leave a property of the host out\n"
        "  --no-wgpu                     set NO_WGPU=1 for the plug-in (its WebGPU back end stays off)\n"
        "  --omit-suite NAME[:VERSION]   do not offer a suite (every version without VERSION)\n"
        "  --omit-function NAME          serve a suite function as null, e.g. propSetString\n"
        "  --fail FUNCTION=STATUS        make every call of a suite function return STATUS\n"
        "  --cuda                        announce CUDA render support and render in CUDA mode, handing\n"
        "                                the images' host memory over as CUDA memory (for a CUDA\n"
        "                                library that runs on host memory, as the tests' fake one)\n",
        stderr);
}

std::string show(const vantorix::host::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
    if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (const auto* n = std::get_if<int>(&v)) return fmt::format("{}", *n);
    return fmt::format("{}", std::get<void*>(v));
}

std::string show_all(const std::vector<vantorix::host::Value>& values) {
    std::string shown;
    for (const auto& v : values) shown += (shown.empty() ? "" : ", ") + show(v);
    return shown;
}

// "byte", "short" or "float" as an OFX pixel depth; none for another word.
std::optional<std::string> pixel_depth(std::string_view word) {
    if (word == "byte") return "OfxBitDepthByte";
    if (word == "short") return "OfxBitDepthShort";
    if (word == "float") return "OfxBitDepthFloat";
    return std::nullopt;
}

// "T" or "FIRST-LAST" (whole frames, FIRST <= LAST) as the list of times to render.
std::optional<std::vector<double>> render_times(std::string_view text) {
    double first = 0, last = 0;
    const auto dash = text.find('-', 1);
    if (dash == std::string_view::npos) {
        if (!parse_double(text, first)) return std::nullopt;
        return std::vector<double>{first};
    }
    if (!parse_double(text.substr(0, dash), first) || !parse_double(text.substr(dash + 1), last) || last < first ||
        last - first > 1e6)
        return std::nullopt;
    std::vector<double> times;
    for (double t = first; t <= last; t += 1.0) times.push_back(t);
    return times;
}

// An output image of the spec's size, all zero, for a frame the plug-in wrote none of.
RenderedImage black_image(const ImageSpec& spec, double time) {
    const int bpc = spec.pixel_depth == "OfxBitDepthByte" ? 1 : spec.pixel_depth == "OfxBitDepthFloat" ? 4 : 2;
    RenderedImage image{spec, spec.width * 4 * bpc, time, {}};
    image.pixels.resize(std::size_t(image.row_bytes) * std::size_t(spec.height));
    return image;
}

// Renders `times` on `threads` threads, each taking the next time as it is free; the results are
// reported (and written into `writer`) in time order. A window of frames ahead of the one being
// written bounds the memory held. The first status that was not kOfxStatOK, else kOfxStatOK.
OfxStatus render_times_on_threads(vantorix::host::Session& session, const std::vector<double>& times, int threads,
                                  vantorix::host::VideoWriter* writer, const ImageSpec& output_spec, bool& write_failed,
                                  bool opencl, bool cuda) {
    using vantorix::host::RenderResult;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<RenderResult>> results(times.size());
    std::size_t next_task = 0, next_report = 0;
    const std::size_t window = std::size_t(threads) * 2;
    auto worker = [&] {
        while (true) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return next_task >= times.size() || next_task < next_report + window; });
                if (next_task >= times.size()) return;
                i = next_task++;
            }
            RenderArgs args = RenderArgs::at(times[i]);
            args.opencl_enabled = opencl ? 1 : 0;
            args.cuda_enabled = cuda ? 1 : 0;
            RenderResult result = session.render(args);
            // A GPU-mode render that failed is rendered again on the CPU, as hosts do.
            if (opencl && result.status == vantorix::ofx::kOfxStatGPURenderFailed) {
                result = session.render(RenderArgs::at(times[i]));
                result.retried_on_cpu = true;
            }
            std::lock_guard lock(mutex);
            results[i] = std::move(result);
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    OfxStatus status = 0;
    for (; next_report < times.size();) {
        RenderResult result;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return results[next_report].has_value(); });
            result = std::move(*results[next_report]);
            results[next_report].reset();
        }
        const double time = times[next_report];
        fmt::print("  render at {} -> {} ({}){}{}\n", time, result.status, status_name(result.status),
                   result.output ? "" : ", no output image",
                   result.retried_on_cpu ? ", rendered again in CPU mode after the OpenCL render failed (1002)"
                   : opencl              ? ", in OpenCL mode"
                                         : "");
        if (status == 0) status = result.status;
        if (writer != nullptr && !write_failed) {
            const auto wrote = writer->write(result.output ? *result.output : black_image(output_spec, time));
            if (!wrote) {
                fmt::print(stderr, "vantorix-host: writing the output video: {}\n", wrote.error());
                write_failed = true;
            }
        }
        std::lock_guard lock(mutex);
        ++next_report;
        changed.notify_all();
    }
    for (auto& t : pool) t.join();
    return status;
}

// A value for a parameter of `type` from the command line's text.
std::optional<vantorix::host::Value> param_value(const std::string& type, std::string_view text) {
    if (type == "OfxParamTypeString") return vantorix::host::Value(std::string(text));
    if (type == "OfxParamTypeDouble") {
        double d = 0;
        if (parse_double(text, d)) return vantorix::host::Value(d);
        return std::nullopt;
    }
    int i = 0;
    if (parse_int(text, i)) return vantorix::host::Value(i);
    return std::nullopt;
}

// Press:NAME, Set:NAME=VALUE and Key:NAME@TIME=VALUE; the status, or none for another action.
std::optional<OfxStatus> run_edit(vantorix::host::Session& session, std::string_view action) {
    using vantorix::host::Param;
    const auto colon = action.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = action.substr(0, colon);
    std::string_view rest = action.substr(colon + 1);
    if (kind == "Press") return session.user_edit(std::string(rest));
    if (kind == "Wait") {
        // Time for work the plug-in started in the background, as a host's window stays open.
        int ms = 0;
        if (!parse_int(rest, ms) || ms < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    if (kind != "Set" && kind != "Key") return std::nullopt;
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos || session.instance() == nullptr) return -1;
    std::string name(rest.substr(0, eq));
    const std::string_view text = rest.substr(eq + 1);
    double time = 0;
    if (kind == "Key") {
        const auto at = name.find('@');
        if (at == std::string::npos || !parse_double(std::string_view(name).substr(at + 1), time)) return -1;
        name.resize(at);
    }
    Param* param = session.instance()->params.find(name);
    if (param == nullptr) return -1;
    auto value = param_value(param->type, text);
    if (!value) return -1;
    if (kind == "Key") {
        param->keys[time] = *value;
        return session.user_edit(name);
    }
    return session.user_edit(name, *value);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorix::host;
    Host host;
    std::string bundle;
    std::vector<std::string> actions;
    std::optional<OfxRectD> source_rod;
    ImageSpec source;
    std::optional<std::pair<int, int>> output_size;
    std::optional<std::string> output_depth;
    std::optional<std::string> output_video;
    std::optional<double> source_fps;
    bool source_sized = false;
    int threads = 1;
    bool cuda = false;
    // UTF-8 on every system: a bundle path may hold any character.
    const std::vector<std::string> args = vantorix::platform::utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= args.size()) return {};
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (arg == "--omit-suite") {
            std::string_view v = value();
            if (v.empty()) return usage(), 2;
            int version = 0;
            if (auto colon = v.rfind(':'); colon != std::string_view::npos) {
                if (!parse_int(v.substr(colon + 1), version)) return usage(), 2;
                v = v.substr(0, colon);
            }
            host.omit_suite(std::string(v), version);
        } else if (arg == "--omit-function") {
            std::string_view v = value();
            if (v.empty()) return usage(), 2;
            host.omit_function(std::string(v));
        } else if (arg == "--fail") {
            std::string_view v = value();
            const auto eq = v.find('=');
            int status = 0;
            if (eq == std::string_view::npos || !parse_int(v.substr(eq + 1), status)) return usage(), 2;
            host.fail(std::string(v.substr(0, eq)), status);
        } else if (arg == "--source-rod") {
            const std::string v(value());
            OfxRectD r{};
            if (std::sscanf(v.c_str(), "%lf,%lf,%lf,%lf", &r.x1, &r.y1, &r.x2, &r.y2) != 4) return usage(), 2;
            source_rod = r;
        } else if (arg == "--source-video") {
            const std::string_view v = value();
            if (v.empty()) return usage(), 2;
            source.video = std::string(v);
        } else if (arg == "--source-size") {
            const std::string v(value());
            if (std::sscanf(v.c_str(), "%dx%d", &source.width, &source.height) != 2 || source.width <= 0 ||
                source.height <= 0)
                return usage(), 2;
            source_sized = true;
        } else if (arg == "--source-fps") {
            double fps = 0;
            if (!parse_double(value(), fps) || !(fps > 0) || fps > 1000) return usage(), 2;
            source_fps = fps;
        } else if (arg == "--output-video") {
            const std::string_view v = value();
            if (v.empty()) return usage(), 2;
            output_video = std::string(v);
        } else if (arg == "--opencl" || arg == "--opencl-short-output") {
            if (host.opencl_enabled()) {
                fmt::print(stderr, "vantorix-host: {} given after another OpenCL option\n", arg);
                return 2;
            }
            if (auto made = host.enable_opencl(arg == "--opencl-short-output"); !made) {
                fmt::print(stderr, "vantorix-host: no OpenCL for {}: {}\n", arg, made.error());
                return 1;
            }
        } else if (arg == "--threads") {
            if (!parse_int(value(), threads) || threads < 1 || threads > 64) return usage(), 2;
        } else if (arg == "--source-depth") {
            const auto depth = pixel_depth(value());
            if (!depth) return usage(), 2;
            source.pixel_depth = *depth;
        } else if (arg == "--output-size") {
            const std::string v(value());
            int w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return usage(), 2;
            output_size = std::pair{w, h};
        } else if (arg == "--output-depth") {
            output_depth = pixel_depth(value());
            if (!output_depth) return usage(), 2;
        } else if (arg == "--cuda") {
            cuda = true;
            host.properties().set("OfxImageEffectPropCudaRenderSupported", std::string("true"));
        } else if (arg == "--host-string") {
            std::string_view v = value();
            const auto eq = v.find('=');
            if (eq == std::string_view::npos) return usage(), 2;
            host.properties().set(v.substr(0, eq), std::string(v.substr(eq + 1)));
        } else if (arg == "--drop-host-property") {
            std::string_view v = value();
            if (v.empty()) return usage(), 2;
            host.properties().erase(v);
        } else if (arg == "--no-wgpu") {
            // The plug-in reads it once, at its first frame: set before anything of it runs.
#if defined(_WIN32)
            _putenv_s("NO_WGPU", "1");
#else
            setenv("NO_WGPU", "1", 1);
#endif
        } else if (arg.starts_with("--")) {
            usage();
            return 2;
        } else if (bundle.empty()) {
            bundle = arg;
        } else {
            actions.emplace_back(arg);
        }
    }
    if (bundle.empty()) return usage(), 2;
    if (actions.empty()) actions = {"Load", "Describe", "Unload"};
    // A source video gives the clip its size, rate and length, as a host's timeline would.
    double clip_fps = source_fps.value_or(25.0);
    double clip_last_frame = 99.0;
    if (source.video) {
        const auto info = probe_video(*source.video);
        if (!info) {
            fmt::print(stderr, "vantorix-host: {}\n", info.error());
            return 1;
        }
        if (!source_sized) {
            source.width = info->width;
            source.height = info->height;
        }
        if (!source_fps) clip_fps = info->fps;
        clip_last_frame = double(std::max(info->frames, 1L) - 1);
        fmt::print("source video: {}x{}, {} fps, {} frames\n", info->width, info->height, info->fps, info->frames);
    }

    auto module = Module::open(vantorix::platform::path_from_utf8(bundle));
    if (!module) {
        fmt::print(stderr, "vantorix-host: {}\n", module.error());
        return 1;
    }
    fmt::print("library: {}\n", vantorix::platform::path_to_utf8(module->binary()));
    const int count = module->number_of_plugins();
    fmt::print("OfxGetNumberOfPlugins -> {}\n", count);
    const OfxPlugin* plugin = count > 0 ? module->plugin(0) : nullptr;
    if (plugin == nullptr || plugin->mainEntry == nullptr) {
        fmt::print(stderr, "vantorix-host: the library offers no usable plug-in\n");
        return 1;
    }
    fmt::print("plugin 0: api \"{}\" v{}, id \"{}\", version {}.{}\n", plugin->pluginApi ? plugin->pluginApi : "",
               plugin->apiVersion, plugin->pluginIdentifier ? plugin->pluginIdentifier : "",
               plugin->pluginVersionMajor, plugin->pluginVersionMinor);

    Session session(host, *plugin);
    // The bundle's folder, as hosts give it: the log file and other files go beside it.
    {
        std::filesystem::path folder = module->binary();
        for (int up = 0; up < 3 && folder.has_parent_path(); ++up) folder = folder.parent_path();
        session.set_plugin_file_path(vantorix::platform::path_to_utf8(folder));
    }
    session.set_host();
    fmt::print("setHost\n");
    host.clear_events();
    std::optional<VideoWriter> writer;
    bool write_failed = false;
    for (const auto& action : actions) {
        const std::size_t replies = session.plugin_edit_replies().size();
        if (action == "CreateInstance") {
            // The instance's clips are made by CreateInstance; what the host knows of its source
            // (region, images) is set right after, before the effect asks for any of it.
            const OfxStatus status = session.create_instance();
            if (Effect* instance = session.instance()) {
                if (Clip* clip = instance->find_clip("Source")) {
                    clip->region_of_definition =
                        source_rod.value_or(OfxRectD{0, 0, double(source.width), double(source.height)});
                    clip->spec = source;
                    clip->props.set("OfxImageEffectPropPixelDepth", source.pixel_depth);
                    clip->props.set("OfxImageEffectPropFrameRate", clip_fps);
                    clip->props.set_all("OfxImageEffectPropFrameRange", {0.0, clip_last_frame});
                }
                // The output is what a host makes for a filter: the source's size and depth
                // unless told otherwise, black until the plug-in writes it.
                if (Clip* clip = instance->find_clip("Output")) {
                    clip->spec.width = output_size ? output_size->first : source.width;
                    clip->spec.height = output_size ? output_size->second : source.height;
                    clip->spec.pixel_depth = output_depth.value_or(source.pixel_depth);
                    clip->region_of_definition = {0, 0, double(clip->spec.width), double(clip->spec.height)};
                    clip->props.set("OfxImageEffectPropPixelDepth", clip->spec.pixel_depth);
                    clip->props.set("OfxImageEffectPropFrameRate", clip_fps);
                    clip->props.set_all("OfxImageEffectPropFrameRange", {0.0, clip_last_frame});
                }
            }
            fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        } else if (action.starts_with("Render:")) {
            const auto times = render_times(std::string_view(action).substr(7));
            if (!times) {
                fmt::print(stderr, "vantorix-host: {}: not a time or a range FIRST-LAST\n", action);
                return 2;
            }
            const Clip* output = session.instance() ? session.instance()->find_clip("Output") : nullptr;
            if (output == nullptr) {
                fmt::print(stderr, "vantorix-host: {} needs an instance (CreateInstance first)\n", action);
                return 2;
            }
            if (output_video && !writer) {
                auto opened = VideoWriter::open(*output_video, output->spec.width, output->spec.height,
                                                output->spec.pixel_depth, clip_fps);
                if (!opened) {
                    fmt::print(stderr, "vantorix-host: {}: {}\n", *output_video, opened.error());
                    return 1;
                }
                writer.emplace(std::move(*opened));
            }
            // OpenCL mode only when the plug-in declared it for this host.
            const bool opencl_mode =
                host.opencl_enabled() && session.descriptor() &&
                session.descriptor()->props.get_as<std::string>("OfxImageEffectPropOpenCLRenderSupported") == "true";
            if (host.opencl_enabled() && !opencl_mode)
                fmt::print("  the plug-in declared no OpenCL rendering: rendering in CPU mode\n");
            const OfxStatus status = render_times_on_threads(session, *times, threads, writer ? &*writer : nullptr,
                                                             output->spec, write_failed, opencl_mode, cuda);
            fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        } else {
            const auto edit = run_edit(session, action);
            const OfxStatus status = edit ? *edit : session.run_named(action);
            fmt::print("{} -> {} ({})\n", action, status, status_name(status));
            if (action == "GetRegionOfDefinition" && session.last_region()) {
                const OfxRectD& r = *session.last_region();
                fmt::print("  region of definition: {}, {}, {}, {}\n", r.x1, r.y1, r.x2, r.y2);
            }
        }
        for (const auto& event : host.events())
            if (!event.starts_with("mainEntry ")) fmt::print("  {}\n", event);
        for (std::size_t i = replies; i < session.plugin_edit_replies().size(); ++i)
            fmt::print("  plug-in edited: {}\n", session.plugin_edit_replies()[i]);
        host.clear_events();
    }
    if (writer) {
        const auto done = writer->finish();
        if (!done) {
            fmt::print(stderr, "vantorix-host: {}: {}\n", *output_video, done.error());
            write_failed = true;
        } else {
            fmt::print("output video: {} frames written to {}\n", writer->frames_written(), *output_video);
        }
    }
    if (Effect* descriptor = session.descriptor()) {
        fmt::print("descriptor properties:\n");
        for (const auto& name : descriptor->props.names())
            fmt::print("  {} = {}\n", name, show_all(descriptor->props.get_all(name)));
        if (!descriptor->clips.empty()) fmt::print("clips:\n");
        for (const auto& clip : descriptor->clips) {
            fmt::print("  {}\n", clip->name);
            for (const auto& name : clip->props.names())
                if (name != "OfxPropName") fmt::print("    {} = {}\n", name, show_all(clip->props.get_all(name)));
        }
        if (!descriptor->params.params.empty()) fmt::print("parameters:\n");
        for (const auto& param : descriptor->params.params) {
            fmt::print("  {} {}\n", param->type, param->name);
            for (const auto& name : param->props.names())
                if (name != "OfxPropName" && name != "OfxParamPropType")
                    fmt::print("    {} = {}\n", name, show_all(param->props.get_all(name)));
        }
    }
    if (Effect* instance = session.instance()) {
        fmt::print("instance parameter values:\n");
        for (const auto& param : instance->params.params) {
            std::string keys;
            for (const auto& [time, v] : param->keys) keys += fmt::format(" @{}={}", time, show(v));
            fmt::print("  {} = {}{}\n", param->name, show(param->value), keys);
        }
    }
    // Which thread made which call: runs of the same call are counted, not repeated.
    fmt::print("threads:\n");
    int last_thread = 0;
    std::string last_what;
    int run = 0;
    auto flush = [&] {
        if (run > 0) fmt::print("  thread {}: {}{}\n", last_thread, last_what, run > 1 ? fmt::format(" x{}", run) : "");
    };
    for (const auto& call : host.thread_calls()) {
        if (call.thread == last_thread && call.what == last_what) {
            ++run;
            continue;
        }
        flush();
        last_thread = call.thread;
        last_what = call.what;
        run = 1;
    }
    flush();
    const ImageCounts images = host.image_counts();
    fmt::print("images fetched {}, released {}; textures loaded {}, freed {}\n", images.images_fetched,
               images.images_released, images.textures_loaded, images.textures_freed);
    return write_failed ? 1 : 0;
}
