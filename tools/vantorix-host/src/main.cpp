// vantorix-host: loads an OFX bundle, runs a list of actions on its first plug-in and prints what
// the host saw (suites fetched, properties written, statuses answered).

#include "vantorix/host/host.hpp"
#include "vantorix/platform/system.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <thread>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

void usage() {
    std::fputs(
        "usage: vantorix-host [options] BUNDLE [ACTION...]\n"
        "  BUNDLE   a .ofx.bundle folder or the plug-in binary inside it\n"
        "  ACTION   Load, Describe, DescribeInContext, CreateInstance, GetRegionOfDefinition,\n"
        "           DestroyInstance, PurgeCaches, Unload, or any OFX action name\n"
        "           (default: Load Describe Unload); a user's edit of a parameter:\n"
        "           Press:NAME (a button), Set:NAME=VALUE, Key:NAME@TIME=VALUE (a keyframe);\n"
        "           Wait:MS to give background work time;\n"
        "           Render:TIME or Render:FIRST-LAST (each frame of the range, in CPU mode)\n"
        "options:\n"
        "  --source-rod X1,Y1,X2,Y2      the source clip's region of definition\n"
        "  --source-video FILE           the source clip's frames come from this video (through ffmpeg)\n"
        "  --source-size WxH             the size of the source clip's images (default 16x8)\n"
        "  --source-depth byte|short|float  their pixel depth (default float)\n"
        "  --output-size WxH             the size of the output clip's images (default: the source's)\n"
        "  --output-depth byte|short|float  their pixel depth (default: the source's)\n"
        "  --host-string NAME=VALUE      set a text property of the host (e.g. a render capability)\n"
        "  --drop-host-property NAME     leave a property of the host out\n"
        "  --omit-suite NAME[:VERSION]   do not offer a suite (every version without VERSION)\n"
        "  --omit-function NAME          serve a suite function as null, e.g. propSetString\n"
        "  --fail FUNCTION=STATUS        make every call of a suite function return STATUS\n",
        stderr);
}

bool parse_int(std::string_view text, int& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool parse_double(std::string_view text, double& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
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
        } else if (arg == "--host-string") {
            std::string_view v = value();
            const auto eq = v.find('=');
            if (eq == std::string_view::npos) return usage(), 2;
            host.properties().set(v.substr(0, eq), std::string(v.substr(eq + 1)));
        } else if (arg == "--drop-host-property") {
            std::string_view v = value();
            if (v.empty()) return usage(), 2;
            host.properties().erase(v);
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
    for (const auto& action : actions) {
        const std::size_t replies = session.plugin_edit_replies().size();
        if (action == "CreateInstance") {
            // The instance's clips are made by CreateInstance; what the host knows of its source
            // (region, images) is set right after, before the effect asks for any of it.
            const OfxStatus status = session.create_instance();
            if (Effect* instance = session.instance()) {
                if (Clip* clip = instance->find_clip("Source")) {
                    if (source_rod) clip->region_of_definition = *source_rod;
                    clip->spec = source;
                    clip->props.set("OfxImageEffectPropPixelDepth", source.pixel_depth);
                }
                // The output is what a host makes for a filter: the source's size and depth
                // unless told otherwise, black until the plug-in writes it.
                if (Clip* clip = instance->find_clip("Output")) {
                    clip->spec.width = output_size ? output_size->first : source.width;
                    clip->spec.height = output_size ? output_size->second : source.height;
                    clip->spec.pixel_depth = output_depth.value_or(source.pixel_depth);
                    clip->region_of_definition = {0, 0, double(clip->spec.width), double(clip->spec.height)};
                    clip->props.set("OfxImageEffectPropPixelDepth", clip->spec.pixel_depth);
                }
            }
            fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        } else if (action.starts_with("Render:")) {
            const auto times = render_times(std::string_view(action).substr(7));
            if (!times) {
                fmt::print(stderr, "vantorix-host: {}: not a time or a range FIRST-LAST\n", action);
                return 2;
            }
            OfxStatus status = 0;
            for (const double time : *times) {
                const RenderResult result = session.render(RenderArgs::at(time));
                fmt::print("  render at {} -> {} ({}){}\n", time, result.status, status_name(result.status),
                           result.output ? "" : ", no output image");
                if (status == 0) status = result.status;
            }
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
    return 0;
}
