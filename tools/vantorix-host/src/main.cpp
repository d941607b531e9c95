// vantorix-host: loads an OFX bundle, runs a list of actions on its first plug-in and prints what
// the host saw (suites fetched, properties written, statuses answered).

#include "vantorix/host/host.hpp"
#include "vantorix/platform/system.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

void usage() {
    std::fputs(
        "usage: vantorix-host [options] BUNDLE [ACTION...]\n"
        "  BUNDLE   a .ofx.bundle folder or the plug-in binary inside it\n"
        "  ACTION   Load, Describe, DescribeInContext, CreateInstance, DestroyInstance, PurgeCaches,\n"
        "           Unload, or any OFX action name (default: Load Describe Unload)\n"
        "options:\n"
        "  --omit-suite NAME[:VERSION]   do not offer a suite (every version without VERSION)\n"
        "  --omit-function NAME          serve a suite function as null, e.g. propSetString\n"
        "  --fail FUNCTION=STATUS        make every call of a suite function return STATUS\n",
        stderr);
}

bool parse_int(std::string_view text, int& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorix::host;
    Host host;
    std::string bundle;
    std::vector<std::string> actions;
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
    session.set_host();
    fmt::print("setHost\n");
    host.clear_events();
    for (const auto& action : actions) {
        const OfxStatus status = session.run_named(action);
        fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        for (const auto& event : host.events())
            if (!event.starts_with("mainEntry ")) fmt::print("  {}\n", event);
        host.clear_events();
    }
    if (Effect* descriptor = session.descriptor()) {
        fmt::print("descriptor properties:\n");
        for (const auto& name : descriptor->props.names()) {
            std::string shown;
            for (const auto& v : descriptor->props.get_all(name)) {
                if (!shown.empty()) shown += ", ";
                if (const auto* s = std::get_if<std::string>(&v))
                    shown += "\"" + *s + "\"";
                else if (const auto* d = std::get_if<double>(&v))
                    shown += fmt::format("{}", *d);
                else if (const auto* n = std::get_if<int>(&v))
                    shown += fmt::format("{}", *n);
                else
                    shown += fmt::format("{}", std::get<void*>(v));
            }
            fmt::print("  {} = {}\n", name, shown);
        }
    }
    const ImageCounts images = host.image_counts();
    fmt::print("images fetched {}, released {}; textures loaded {}, freed {}\n", images.images_fetched,
               images.images_released, images.textures_loaded, images.textures_freed);
    return 0;
}
