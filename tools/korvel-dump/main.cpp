// korvel-dump FILE: what the telemetry library reads from a camera or logger file: the recognised
// format, the reader's state, and per sample its time, duration and tags with decoded values. The
// library's warnings and errors (damaged data it skipped, a reader that failed) go to stderr.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/log.hpp"

#include <vantorix/platform/system.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace korvel;

// Wraps a value as Some(...) and prints None for a missing one, so an empty string that was read
// can be told from a string that was never there.
std::string opt(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", debug_quoted(*v)) : std::string("None");
}
// The same for numbers: a stored zero still prints inside Some(...), while None means the reader
// has no value.
std::string opt(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", format_f64_debug(*v)) : std::string("None");
}

// Compile-time switch for print_series: false for every type except the std::vector specialisation
// below, which lets the code for single values drop the element loop altogether.
template <typename T>
constexpr bool is_series = false;
template <typename E>
constexpr bool is_series<std::vector<E>> = true;

// A series whose format is its debug text ("[a, b, ...]") is written element by element, the same
// text as a whole, so a long series never stands in memory a second time as one string. False
// when the value is formatted some other way (the caller prints its formatted text).
bool print_series(const TagValue& value) {
    // The generic lambda is instantiated once for each alternative of the variant, so every branch
    // has to return bool and must compile for the type it is kept for.
    return std::visit(
        [](const auto& lazy) {
            using Held = std::decay_t<decltype(lazy)>;
            // This test has to come first and be constexpr: the other branch names value_type and
            // format_fn, and for UnknownValue that branch is discarded instead of compiled.
            if constexpr (std::is_same_v<Held, UnknownValue>) {
                return false;
            } else {
                using T = typename Held::value_type;
                if constexpr (!is_series<T>) {
                    return false;
                } else {
                    using Format = std::string (*)(const T&);
                    // target gives a pointer to the stored function pointer only when the
                    // formatter holds exactly this pointer type; for a lambda, another callable or
                    // an empty function it gives null.
                    const auto* fn = lazy.format_fn().template target<Format>();
                    // Only format_debug<T> itself is known to give the list text, so any other
                    // formatter goes back to the caller. Nothing has been written up to here, and
                    // that must stay so: the caller prints the whole value after a false, and
                    // earlier output would appear twice.
                    if (fn == nullptr || *fn != &format_debug<T>) return false;
                    std::string chunk = "[";
                    // A flag of its own rather than a test for an empty chunk: chunk is cleared
                    // after each write, and the separator before the next element would then be
                    // lost.
                    bool first = true;
                    for (const auto& element : lazy.get()) {
                        if (!first) chunk += ", ";
                        first = false;
                        // The caller does not escape what is written here, so each element is
                        // escaped as it is added.
                        chunk += escape_for_log(format_debug(element));
                        // The size is checked after an element is added, so a chunk can pass 64
                        // KiB by part of one element; no element is split between two writes.
                        if (chunk.size() >= 64 * 1024) {
                            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
                            chunk.clear();
                        }
                    }
                    // Closes the list and writes what is left. An empty series comes out as "[]",
                    // and right after a flush this last write may hold the bracket alone.
                    chunk += ']';
                    // Goes to the same buffered stdout that fmt::print uses, so the text lands
                    // after the tag's label, which the caller has already printed.
                    std::fwrite(chunk.data(), 1, chunk.size(), stdout);
                    return true;
                }
            }
        },
        value.variant());
}

// Prints two levels, groups and their tags. The label ends without a line break so that the value,
// from either path, follows on the same line.
void print_tags(const GroupedTagMap& map) {
    for (const auto& [group, tags] : map) {
        fmt::print("  {}\n", escape_for_log(group.debug_text()));
        for (const auto& [key, tag] : tags) {
            // Values come from the file: control bytes are escaped so they cannot drive the terminal.
            fmt::print("    {} {} [{}]: ", escape_for_log(key.debug_text()), debug_quoted(tag.description),
                       tag.value.type_name());
            // True means the series is already on stdout; only on false is the value formatted as
            // one string and printed here.
            if (!print_series(tag.value)) fmt::print("{}", escape_for_log(tag.value.formatted_value()));
            fmt::print("\n");
        }
    }
}

// The format is a variant, so at most one of these get_if calls gives a pointer and at most one
// State line appears. A format without a branch here prints just the four common lines at the end.
// Doubled braces in the format strings print as single ones.
void print_state(const TelemetryInput& input) {
    if (const auto* gp = std::get_if<format::GoPro>(&input.format)) {
        const auto& s = gp->source;
        // Settings are given as a number of groups, not by content, which keeps the state on one
        // line.
        fmt::print("State: GoProState {{ model: {}, frame_readout_time: {}, has_orientation_quaternions: {}, "
                   "settings: {} }}\n",
                   opt(s.model), opt(s.frame_readout_time), s.has_orientation_quaternions,
                   s.settings ? fmt::format("{} groups", s.settings->size()) : std::string("None"));
    }
    if (const auto* vc = std::get_if<format::Vcsv>(&input.format)) {
        const auto& h = vc->header;
        // Only the size of the data is shown, not its bytes.
        fmt::print("State: VcsvHeader {{ vendor: {}, id: {}, frame_readout_time: {}, data: {} bytes }}\n",
                   debug_quoted(h.vendor), debug_quoted(h.id), opt(h.frame_readout_time), vc->data.size());
    }
    if (const auto* wm = std::get_if<format::WitMotion>(&input.format))
        fmt::print("State: WitMotion {{ format: {} }}\n", witmotion::format_name(wm->format));
    if (const auto* sn = std::get_if<format::Sony>(&input.format)) {
        fmt::print("State: SonyState {{ model: {}, frame_readout_time: {} }}\n", opt(sn->state.model),
                   opt(sn->state.frame_readout_time));
    }
    if (const auto* dj = std::get_if<format::Dji>(&input.format)) {
        fmt::print("State: DjiState {{ frame_readout_time: {}, model: {} }}\n", opt(dj->state.frame_readout_time),
                   opt(dj->state.model));
    }
    if (const auto* in = std::get_if<format::Insta360>(&input.format)) {
        const auto& s = in->state;
        fmt::print("State: Insta360State {{ acc_range: {}, gyro_range: {}, rolling_shutter_time: {}, first_frame_timestamp: {}, "
                   "gyro_timestamp: {}, camera_type: {}, is_raw_gyro: {} }}\n",
                   opt(s.acc_range), opt(s.gyro_range), opt(s.rolling_shutter_time), opt(s.first_frame_timestamp),
                   opt(s.gyro_timestamp), opt(s.camera_type), s.is_raw_gyro);
    }
    if (const auto* ck = std::get_if<format::Cooke>(&input.format))
        fmt::print("State: Cooke {{ model: {} }}\n", debug_quoted(ck->model));
    if (const auto* bb = std::get_if<format::BlackBox>(&input.format))
        fmt::print("State: BlackBox {{ model: {}, is_csv: {} }}\n", opt(bb->model), bb->is_csv);
    if (const auto* rc = std::get_if<format::Runcam>(&input.format))
        fmt::print("State: Runcam {{ csv: {} bytes, camera_model: {} }}\n", rc->csv.size(), opt(rc->camera_model));
    if (const auto* ap = std::get_if<format::ArduPilot>(&input.format))
        fmt::print("State: ArduPilot {{ model: {} }}\n", debug_quoted(ap->model));
    if (const auto* es = std::get_if<format::EspLog>(&input.format)) fmt::print("State: EspLog {{ model: {} }}\n", opt(es->model));
    if (const auto* pa = std::get_if<format::PhoneApps>(&input.format))
        fmt::print("State: PhoneAppSource {{ path: {}, app: {} }}\n", debug_quoted(pa->path), debug_quoted(pa->app));
    if (const auto* bm = std::get_if<format::Blackmagic>(&input.format))
        fmt::print("State: BlackmagicReader {{ frame_readout_time: {}, model: {} }}\n", opt(bm->frame_readout_time), opt(bm->model));
    if (const auto* rd = std::get_if<format::Red>(&input.format)) {
        std::string files;
        // The separator is chosen by whether files is still empty, so it goes before every name
        // but the first: two names a and b give "a", "b".
        for (const auto& f : rd->files) files += (files.empty() ? "" : ", ") + debug_quoted(f);
        fmt::print("State: RedReader {{ record_framerate: {}, files: [{}], camera_model: {} }}\n", opt(rd->record_framerate),
                   files, opt(rd->camera_model));
    }
    if (const auto* vz = std::get_if<format::Vuze>(&input.format)) fmt::print("State: VuzeReader {{ model: {} }}\n", opt(vz->model));
    if (const auto* kd = std::get_if<format::KanDao>(&input.format)) fmt::print("State: KandaoReader {{ model: {} }}\n", opt(kd->model));
    if (const auto* cm = std::get_if<format::Camm>(&input.format))
        fmt::print("State: CammReader {{ frame_readout_time: {}, model: {} }}\n", opt(cm->frame_readout_time), opt(cm->model));
    // These lines come from the input's own accessors and are printed for every format, also when
    // the reader failed, since main calls this before it looks at the samples.
    fmt::print("Camera brand: {}\nCamera model: {}\nFrame readout time: {}\nAccurate timestamps: {}\n",
               debug_quoted(input.camera_brand()), opt(input.camera_model()), opt(input.frame_readout_time()),
               input.has_accurate_timestamps());
}

// An error as a user reads it: its message, or its kind when it carries none.
std::string error_text(const IoError& e) {
    return escape_for_log(e.message.empty() ? std::string(io_error_kind_name(e.kind)) : e.message);
}

// The first file of `folder`, in name order, whose head the telemetry input recognises, opened
// at its start; none when the path is no folder or holds no such file.
std::optional<std::pair<std::string, filesystem::OpenedFile>> first_recognised_file(const std::string& folder) {
    auto entries = filesystem::list_folder(folder);
    // Sorting makes the choice the same on every run, whatever order the listing came in.
    std::ranges::sort(entries);
    for (auto& [name, full] : entries) {
        auto file = filesystem::open_file(full);
        if (!file) continue;  // a folder inside, or a file that cannot be opened
        // The buffer is never larger than the file, because read_exact has to fill it: a file of
        // 10 bytes gets a 10-byte head, one of 1 MiB gets 64 KiB.
        std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file->size, 64 * 1024)));
        // The head has been consumed from the stream, so it is rewound before the file can be
        // handed out; an entry that fails either step is passed over and the search goes on.
        if (!file->stream->read_exact(head) || !file->stream->seek(0, SeekFrom::Start)) continue;
        // Moving out of the entry and the opened file is fine because the function returns at once
        // and the loop never touches them again.
        if (input::detect_format(head, full)) return std::pair{std::move(full), std::move(*file)};
    }
    return std::nullopt;
}

// Printed to stdout for --help and to stderr for a wrong command line. The exit statuses listed
// here have to match the returns in main.
constexpr std::string_view kUsage =
    "usage: korvel-dump FILE\n"
    "Prints what the telemetry library reads from a camera or logger file: the recognised format,\n"
    "the reader's state and every sample with its tags. Warnings about damaged data go to stderr.\n"
    "A folder (a Sensor Logger export) is read through its first file, in name order, that is recognised.\n"
    "Exit status: 0 when the file was read, 1 when it could not be opened, was not recognised or its\n"
    "reader failed, 2 for a wrong command line.\n";

// The library's warnings and errors, one line each on stderr.
class StderrLogger final : public vantorix::log::Logger {
public:
    // The comparison relies on more severe levels having lower values, so errors and warnings pass
    // and the rest is dropped.
    bool enabled(vantorix::log::Level level, std::string_view) const override {
        return level <= vantorix::log::Level::Warn;
    }
    // Two labels are enough because enabled accepts nothing less severe than a warning.
    void log(const vantorix::log::Record& r) override {
        fmt::print(stderr, "korvel-dump: {}: {}\n", r.level == vantorix::log::Level::Error ? "error" : "warning",
                   r.message);
    }
};

}  // namespace

// Diagnostics go to stderr and the dump to stdout, which stays empty until a file has been opened
// and recognised.
int main(int argc, char** argv) {
    const auto args = vantorix::platform::utf8_arguments(argc, argv);  // UTF-8 on every system
    // The first argument is the program's name, so a size of 2 means one real argument. A file
    // actually called -h has to be given as ./-h.
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        fmt::print("{}", kUsage);
        return 0;
    }
    if (args.size() != 2) {
        fmt::print(stderr, "{}", kUsage);
        return 2;
    }
    // Installed before the first file is opened, so that warnings raised during the folder search
    // or the parse are shown too.
    vantorix::log::set_logger(std::make_unique<StderrLogger>());
    vantorix::log::set_max_level(vantorix::log::Level::Warn);
    std::string path = args[1];
    auto file = filesystem::open_file(path);
    if (!file) {
        // A folder (Sensor Logger exports a recording as one) is read through its first file, in
        // name order, that the telemetry input recognises: the reader takes the others from there.
        if (auto found = first_recognised_file(path)) {
            // From here on path names the file inside the folder, so the parser and all later
            // messages refer to what is really read.
            path = std::move(found->first);
            file = std::move(found->second);
        }
    }
    // When the folder search finds nothing, file still holds the error of the first open, and that
    // is the one reported.
    if (!file) {
        fmt::print(stderr, "korvel-dump: cannot open {}: {}\n", escape_for_log(path), error_text(file.error()));
        return 1;
    }
    // The stream is passed by reference and belongs to file, which therefore has to stay alive
    // during the parse.
    auto input = TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr, nullptr);
    if (!input) {
        fmt::print(stderr, "korvel-dump: {}: not read: {}\n", escape_for_log(path), error_text(input.error()));
        return 1;
    }
    fmt::print("File: {} ({} bytes)\nFormat: {}\n", escape_for_log(path), file->size,
               detected_format_name(input->format));
    print_state(*input);
    // Missing samples mean a failed reader and exit status 1, although format and state are
    // already printed. An empty list is no failure: it prints "Samples: 0" and ends with 0.
    if (!input->samples) {
        fmt::print("Samples: none (the reader failed)\n");
        fmt::print(stderr, "korvel-dump: {}: the {} reader failed: {}\n", escape_for_log(path),
                   detected_format_name(input->format),
                   input->reader_error ? error_text(*input->reader_error) : std::string("no reason given"));
        return 1;
    }
    fmt::print("Samples: {}\n", input->samples->size());
    for (const SampleInfo& s : *input->samples) {
        fmt::print("Sample {} (track {}): time {} ms, duration {} ms\n", s.sample_index, s.track_index,
                   format_f64_debug(s.timestamp_ms), format_f64_debug(s.duration_ms));
        // A sample without a tag map still gets its line with time and duration.
        if (s.tag_map) print_tags(*s.tag_map);
    }
    return 0;
}
