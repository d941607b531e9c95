// korvel-dump FILE: what the telemetry library reads from a camera or logger file: the recognised
// format, the reader's state, and per sample its time, duration and tags with decoded values.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/system.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <variant>

namespace {

using namespace korvel;

std::string opt(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", debug_quoted(*v)) : std::string("None");
}
std::string opt(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", format_f64_debug(*v)) : std::string("None");
}

void print_tags(const GroupedTagMap& map) {
    for (const auto& [group, tags] : map) {
        fmt::print("  {}\n", escape_for_log(group.debug_text()));
        for (const auto& [key, tag] : tags) {
            // Values come from the file: control bytes are escaped so they cannot drive the terminal.
            fmt::print("    {} {} [{}]: {}\n", escape_for_log(key.debug_text()), debug_quoted(tag.description),
                       tag.value.type_name(), escape_for_log(tag.value.formatted_value()));
        }
    }
}

void print_state(const TelemetryInput& input) {
    if (const auto* gp = std::get_if<format::GoPro>(&input.format)) {
        const auto& s = gp->source;
        fmt::print("State: GoProState {{ model: {}, frame_readout_time: {}, has_orientation_quaternions: {}, "
                   "settings: {} }}\n",
                   opt(s.model), opt(s.frame_readout_time), s.has_orientation_quaternions,
                   s.settings ? fmt::format("{} groups", s.settings->size()) : std::string("None"));
    }
    fmt::print("Camera brand: {}\nCamera model: {}\nFrame readout time: {}\nAccurate timestamps: {}\n",
               debug_quoted(input.camera_brand()), opt(input.camera_model()), opt(input.frame_readout_time()),
               input.has_accurate_timestamps());
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = vantorix::platform::utf8_arguments(argc, argv);  // UTF-8 on every system
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: korvel-dump FILE\n");
        return 2;
    }
    const std::string path = args[1];
    auto file = filesystem::open_file(path);
    if (!file) {
        fmt::print(stderr, "korvel-dump: cannot open {}: {}\n", escape_for_log(path), file.error().debug_text());
        return 1;
    }
    auto input = TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr, nullptr);
    if (!input) {
        fmt::print(stderr, "korvel-dump: {}: {}\n", escape_for_log(path), input.error().message);
        return 1;
    }
    fmt::print("File: {} ({} bytes)\nFormat: {}\n", escape_for_log(path), file->size,
               detected_format_name(input->format));
    print_state(*input);
    if (!input->samples) {
        fmt::print("Samples: none (the reader failed)\n");
        return 1;
    }
    fmt::print("Samples: {}\n", input->samples->size());
    for (const SampleInfo& s : *input->samples) {
        fmt::print("Sample {} (track {}): time {} ms, duration {} ms\n", s.sample_index, s.track_index,
                   format_f64_debug(s.timestamp_ms), format_f64_debug(s.duration_ms));
        if (s.tag_map) print_tags(*s.tag_map);
    }
    return 0;
}
