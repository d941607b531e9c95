/*
 * Works out which of eighteen telemetry formats a stream holds, then reads its samples.
 * detect_format runs a chain of probes over a window of bytes from the edges of the file, and the
 * first probe to accept yields a DetectedFormat variant that carries what detection collected.
 * parse_telemetry_stream hands that variant to the matching reader and returns it together with
 * the samples or the reader's error. The accessors at the end answer from the same variant. The
 * extension table, the name table and the probe switch share one index, so they have to stay in
 * the same order.
 */
#include "korvel/input/telemetry_input.hpp"

#include "korvel/blackmagic/blackmagic.hpp"
#include "korvel/camm/camm.hpp"
#include "korvel/cooke/cooke.hpp"
#include "korvel/ardupilot/ardupilot.hpp"
#include "korvel/blackbox/blackbox.hpp"
#include "korvel/dji/dji.hpp"
#include "korvel/esplog/esplog.hpp"
#include "korvel/gopro/gopro.hpp"
#include "korvel/kandao/kandao.hpp"
#include "korvel/red/red.hpp"
#include "korvel/insta360/insta360.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/sony/sony.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/runcam/runcam.hpp"
#include "korvel/input/window.hpp"
#include "korvel/mp4/helpers.hpp"
#include "korvel/phone_apps/phone_apps.hpp"
#include "korvel/util/text.hpp"
#include "korvel/senseflow/senseflow.hpp"
#include "korvel/vcsv/vcsv.hpp"
#include "korvel/vuze/vuze.hpp"
#include "korvel/witmotion/witmotion.hpp"
#include "vantorix/platform/log.hpp"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korvel {

namespace {

constexpr std::string_view kTarget = "korvel::input";

constexpr std::string_view kEmptyFile = "File is empty or there was an error trying to load it.";
constexpr std::string_view kUnsupported = "Unsupported file format";

// The array length is deduced from the arguments, so an extension can be added to a list without
// touching a size: three arguments give a std::array of three views.
template <typename... T>
constexpr auto list(T... e) {
    return std::array<std::string_view, sizeof...(T)>{e...};
}

// The probes' fixed extension lists, in chain order; an empty list means the probe always runs.
constexpr auto kGoPro = list("mp4", "mov", "360");
constexpr auto kSony = list("mp4", "mov", "mxf");
constexpr auto kDji = list("mp4", "mov", "csv");
constexpr auto kInsta360 = list("mp4", "mov", "insv");
constexpr auto kVcsv = list("mp4", "mov", "vcsv", "csv", "txt", "bin");
constexpr auto kBlackBox = list("bfl", "bbl", "csv", "txt");
constexpr auto kBlackmagic = list("braw");
constexpr auto kRed = list("r3d", "mp4", "mov", "mxf");
constexpr auto kWitMotion = list("txt", "bin");
constexpr auto kArduPilot = list("bin", "log");
constexpr auto kVuze = list("mp4", "mov");
constexpr auto kKanDao = list("bin");
constexpr auto kCamm = list("mp4", "mov");
constexpr auto kEspLog = list("bin");
constexpr auto kCooke = list("yml", "yaml");
constexpr auto kSenseFlow = list("bin");

// Indexed by probe number. The spans view the arrays above, which have static storage, so they
// stay valid for the whole program. The two empty entries, 8 (Runcam) and 10 (PhoneApps), let
// those probes run whatever the extension is.
const std::array<std::span<const std::string_view>, 18> kExtensions = {
    kGoPro,  kSony, kDji,      kInsta360,  kVcsv, kBlackBox, kBlackmagic, kRed,   {},
    kWitMotion, {}, kArduPilot, kVuze, kKanDao, kCamm, kEspLog, kCooke, kSenseFlow,
};

// Looked up with the variant's index, so the order must follow the alternatives of DetectedFormat.
// Two swapped names would still compile and simply mislabel both formats.
constexpr std::array<const char*, 18> kNames = {
    "GoPro",     "Sony",      "Dji",       "Insta360", "Vcsv", "BlackBox", "Blackmagic", "Red",   "Runcam",
    "WitMotion", "PhoneApps", "ArduPilot", "Vuze",     "KanDao", "Camm", "EspLog",     "Cooke", "SenseFlow",
};
// Breaks the build when an alternative is added and the tables are not extended. It checks the
// count only; the order is left to whoever edits the tables.
static_assert(std::variant_size_v<DetectedFormat> == 18);

// Decides whether a probe is worth running for this extension. A path without an extension passes
// every gate, so its content alone decides. The comparison is exact, which works because
// file_extension lowers ASCII letters; list entries must therefore be lower case and have no dot.
// An extension that no list holds, or an empty one as in "clip.", leaves just the two ungated
// probes.
bool passes_gate(std::size_t index, const std::optional<std::string>& extension) {
    const auto accepted = kExtensions[index];
    if (accepted.empty() || !extension) return true;
    for (std::string_view e : accepted)
        if (e == *extension) return true;
    return false;
}

// Searches the raw bytes as text. The view carries its length, so zero bytes in binary data do not
// end the search early.
bool window_contains(std::span<const std::uint8_t> window, std::string_view text) {
    const std::string_view all(reinterpret_cast<const char*>(window.data()), window.size());
    return all.find(text) != std::string_view::npos;
}

// Looks for the raw log's product header first and for the CSV column names second, so a window
// holding both is taken as a raw log. The flag stored last tells blackbox::parse which of the two
// layouts to read.
std::optional<DetectedFormat> probe_blackbox(std::span<const std::uint8_t> window) {
    if (window_contains(window, "H Product:Blackbox")) {
        return DetectedFormat{format::BlackBox{find_between(window, "H Firmware revision:", '\n', 0), false}};
    }
    // The column names may be quoted or bare, so both spellings are tried.
    if (window_contains(window, "\"loopIteration\",\"time\"") || window_contains(window, "loopIteration,time")) {
        return DetectedFormat{format::BlackBox{find_between(window, "\"Firmware revision\",\"", '"', 0), true}};
    }
    return std::nullopt;
}

std::optional<DetectedFormat> probe_runcam(std::span<const std::uint8_t> window, std::string_view path) {
    // A window of exactly twice its N is a head and a tail joined: the file is larger, and its
    // reader reads it whole rather than the cut-through rows.
    std::uint64_t size_hint = window.size();
    // These are the three lengths window_length can return. With n at 4 MiB, a window of 8388608
    // bytes gets a hint of 8388609, one more than it holds, which marks it as partial. A new
    // length in window_length needs an entry here too, or a joined window of that length would be
    // presented as the whole file.
    for (std::uint64_t n : {4 * input::kMiB, 10 * input::kMiB, 30 * input::kMiB})
        if (window.size() == 2 * n) size_hint = window.size() + 1;
    auto source = runcam::detect(window, path, size_hint);
    if (!source) return std::nullopt;
    return DetectedFormat{format::Runcam{std::move(source->data), std::move(source->model)}};
}

// One probe: the detection over the window. Formats whose reader is not part of the library yet
// are not recognised, so the chain moves on past them.
std::optional<DetectedFormat> probe(std::size_t index, std::span<const std::uint8_t> window, std::string_view path) {
    // The case numbers are positions in kExtensions and kNames. detect_format tries them in
    // ascending order, so when two probes would accept the same window the lower number wins, and
    // moving a case changes which format is reported.
    switch (index) {
        case 0:
            // What detection learned is moved into the format, and the reader later starts from
            // it.
            if (auto source = gopro::detect(window)) return DetectedFormat{format::GoPro{std::move(*source)}};
            return std::nullopt;
        case 1:
            if (auto state = sony::detect(window)) return DetectedFormat{format::Sony{std::move(*state)}};
            return std::nullopt;
        case 2:
            if (auto state = dji::detect(input::file_extension(path), window))
                return DetectedFormat{format::Dji{std::move(*state)}};
            return std::nullopt;
        case 3:
            // Detection answers just yes or no here, so the format starts with a default state,
            // which run_reader passes on to insta360::parse.
            if (insta360::detect(input::file_extension(path), window)) return DetectedFormat{format::Insta360{}};
            return std::nullopt;
        case 4:
            if (auto log = vcsv::detect(path, window)) return DetectedFormat{std::move(*log)};
            return std::nullopt;
        case 5: return probe_blackbox(window);
        case 6:
            // Both texts have to be present; the maker's name alone does not select this format.
            if (window_contains(window, "Blackmagic Design") && window_contains(window, "braw_codec_bitrate"))
                return DetectedFormat{format::Blackmagic{}};
            return std::nullopt;
        case 7:
            if (auto reader = red::detect(window, path)) return DetectedFormat{std::move(*reader)};
            return std::nullopt;
        case 8: return probe_runcam(window, path);
        case 9:
            // The first member starts empty; the layout that detection found is what
            // witmotion::parse is given later.
            if (auto f = witmotion::detect(window)) return DetectedFormat{format::WitMotion{std::nullopt, *f}};
            return std::nullopt;
        case 10:
            if (auto source = phone_apps::detect(window, path)) return DetectedFormat{std::move(*source)};
            return std::nullopt;
        case 11:
            if (auto form = ardupilot::detect(window)) return DetectedFormat{format::ArduPilot{std::move(*form)}};
            return std::nullopt;
        case 12:
            if (auto reader = vuze::detect(window)) return DetectedFormat{std::move(*reader)};
            return std::nullopt;
        case 13:
            if (auto reader = kandao::detect(window)) return DetectedFormat{std::move(*reader)};
            return std::nullopt;
        case 14:
            if (auto reader = camm::detect(window)) return DetectedFormat{std::move(*reader)};
            return std::nullopt;
        case 15:
            // The size test comes first so that the seven compared characters are known to exist.
            // It asks for eight bytes, so a window holding nothing but "EspLog0" is turned down.
            if (window.size() >= 8 && std::string_view(reinterpret_cast<const char*>(window.data()), 7) == "EspLog0")
                return DetectedFormat{format::EspLog{}};
            return std::nullopt;
        case 16:
            if (auto model = cooke::detect(window)) return DetectedFormat{format::Cooke{std::move(*model)}};
            return std::nullopt;
        case 17:
            if (senseflow::detect(window)) return DetectedFormat{format::SenseFlow{}};
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Runs the recognised format's reader on the stream (at its start).
IoResult<std::vector<SampleInfo>> run_reader(DetectedFormat& format, Stream& stream, std::uint64_t size,
                                             const ProgressCallback& progress, const CancelFlag& cancel) {
    // Dispatch goes by type, so the order of these tests does not matter. get_if points into the
    // caller's variant, so a reader that takes its state by reference updates the very object that
    // TelemetryInput keeps and its accessors query.
    if (auto* gp = std::get_if<format::GoPro>(&format)) return gopro::parse(gp->source, stream, size, progress, cancel);
    if (auto* vc = std::get_if<format::Vcsv>(&format)) return vcsv::parse(vc->data, stream, cancel);
    if (auto* wm = std::get_if<format::WitMotion>(&format)) return witmotion::parse(wm->format, stream, size, cancel);
    if (std::holds_alternative<format::SenseFlow>(format)) return senseflow::parse(stream, cancel);
    if (auto* sn = std::get_if<format::Sony>(&format)) return sony::parse(sn->state, stream, size, progress, cancel);
    if (auto* dj = std::get_if<format::Dji>(&format)) return dji::parse(dj->state, stream, size, progress, cancel);
    if (auto* in = std::get_if<format::Insta360>(&format)) return insta360::parse(in->state, stream, size, progress, cancel);
    if (std::holds_alternative<format::Cooke>(format)) return cooke::parse(stream, cancel);
    if (auto* bb = std::get_if<format::BlackBox>(&format)) return blackbox::parse(bb->is_csv, stream, cancel);
    if (auto* rc = std::get_if<format::Runcam>(&format)) {
        // The reader takes the log over; the state keeps the model.
        return runcam::parse(runcam::RuncamSource{std::move(rc->csv), rc->camera_model}, stream, cancel);
    }
    if (auto* ap = std::get_if<format::ArduPilot>(&format)) return ardupilot::parse(ap->model, stream, size, progress, cancel);
    if (std::holds_alternative<format::EspLog>(format)) return esplog::parse(stream, progress, cancel);
    if (auto* pa = std::get_if<format::PhoneApps>(&format)) return phone_apps::parse(*pa, stream, size, progress, cancel);
    if (auto* bm = std::get_if<format::Blackmagic>(&format)) return blackmagic::parse(*bm, stream, size, progress, cancel);
    // This reader gets neither stream nor size; it works from the state red::detect built, and
    // that probe was given the path.
    if (auto* rd = std::get_if<format::Red>(&format)) return red::parse(*rd, progress, cancel);
    if (auto* vz = std::get_if<format::Vuze>(&format)) return vuze::parse(*vz, stream, progress, cancel);
    if (std::holds_alternative<format::KanDao>(format)) return kandao::parse(stream, size, progress, cancel);
    if (auto* cm = std::get_if<format::Camm>(&format)) return camm::parse(*cm, stream, size, progress, cancel);
    // Each of the eighteen alternatives has a branch above. A new alternative without one would
    // still compile and end up here as an Unsupported error.
    return std::unexpected(IoError{IoErrorKind::Unsupported, "no reader for this format"});
}

}  // namespace

const char* detected_format_name(const DetectedFormat& format) { return kNames[format.index()]; }

namespace input {

// An empty span has two meanings: the index lies past the table, or the format accepts any
// extension. Callers that need to tell them apart must check the index themselves.
std::span<const std::string_view> accepted_extensions(std::size_t format_index) {
    if (format_index >= kExtensions.size()) return {};
    return kExtensions[format_index];
}

// Returns the first format whose gate and probe both accept. For "clip.braw" only probes 6, 8 and
// 10 run; for "LOG.BIN" the extension becomes "bin" and probes 4, 8, 9, 10, 11, 13, 15 and 17 run
// in that order until one accepts.
std::optional<DetectedFormat> detect_format(std::span<const std::uint8_t> window, std::string_view path) {
    const auto extension = file_extension(path);
    for (std::size_t i = 0; i < kExtensions.size(); ++i) {
        if (!passes_gate(i, extension)) continue;
        if (auto format = probe(i, window, path)) return format;
    }
    return std::nullopt;
}

}  // namespace input

// An error result means the edges could not be read, the file was empty or no probe accepted it. A
// failing reader still produces a value, so callers must also look at samples or reader_error
// before relying on the data.
IoResult<TelemetryInput> TelemetryInput::parse_telemetry_stream(Stream& stream, std::uint64_t size,
                                                                std::string_view path, ProgressCallback progress,
                                                                CancelFlag cancel) {
    const filesystem::FolderListingScope listings;  // the probes and the reader share one listing
    auto window = read_file_edges(stream, size, input::window_length(size));
    if (!window) return std::unexpected(window.error());
    // Tested before detection so that an empty file gets its own message rather than the one for
    // an unsupported format.
    if (window->empty()) return std::unexpected(IoError::other(std::string(kEmptyFile)));

    auto format = input::detect_format(*window, path);
    // The window can run to tens of megabytes, so it is given up before the reader starts
    // allocating. clear() alone keeps the capacity; shrink_to_fit() asks for it back. From here on
    // the detected format must not refer to window bytes.
    window->clear();
    window->shrink_to_fit();
    if (!format) return std::unexpected(IoError::other(std::string(kUnsupported)));

    // The format moves into the result before the reader runs, so any state the reader fills in
    // travels with the returned object. The local format is moved-from afterwards; use
    // result.format below.
    TelemetryInput result{std::move(*format), std::nullopt, std::nullopt};
    auto samples = run_reader(result.format, stream, size, progress, cancel);
    if (samples) {
        result.samples = std::move(*samples);
    } else {
        // The input still describes the recognised file; the log and `reader_error` say why it
        // has no samples.
        VX_ERROR(kTarget, "Failed to read the {} file {}: {}", detected_format_name(result.format),
                 escape_for_log(path), escape_for_log(samples.error().debug_text()));
        // Moved only after the log call, which still needs the error's text.
        result.reader_error = std::move(samples.error());
    }
    return result;
}

// The branches are chosen at compile time, so each alternative needs only the member its own
// branch names. Those that reach the last branch must have a member called model; a new
// alternative without one fails to build until it gets a branch.
std::optional<std::string> TelemetryInput::camera_model() const {
    return std::visit(
        [](const auto& f) -> std::optional<std::string> {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, format::GoPro>) return f.source.model;
            else if constexpr (std::is_same_v<F, format::Sony> || std::is_same_v<F, format::Dji>) return f.state.model;
            else if constexpr (std::is_same_v<F, format::Insta360>) return f.state.camera_type;
            else if constexpr (std::is_same_v<F, format::Vcsv>) return f.header.id;
            else if constexpr (std::is_same_v<F, format::Red> || std::is_same_v<F, format::Runcam>) return f.camera_model;
            else if constexpr (std::is_same_v<F, format::PhoneApps>) return f.app;
            else return f.model;
        },
        format);
}

// Mostly fixed texts chosen by type; Vcsv takes the vendor from its own header, and Blackmagic,
// Red and Runcam also look at the model. The last branch catches whatever is not listed, so a new
// alternative needs its own branch or it will be reported as SenseFlow.
std::string TelemetryInput::camera_brand() const {
    return std::visit(
        [](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, format::GoPro>) return "GoPro";
            else if constexpr (std::is_same_v<F, format::Sony>) return "Sony";
            else if constexpr (std::is_same_v<F, format::Dji>) return "DJI";
            else if constexpr (std::is_same_v<F, format::Insta360>) return "Insta360";
            else if constexpr (std::is_same_v<F, format::Vcsv>) return f.header.vendor;
            else if constexpr (std::is_same_v<F, format::BlackBox>) return "BlackBox";
            else if constexpr (std::is_same_v<F, format::Blackmagic>) return f.model ? "Blackmagic" : "Blackmagic RAW";
            else if constexpr (std::is_same_v<F, format::Red>) return f.camera_model ? "RED" : "RED RAW";
            else if constexpr (std::is_same_v<F, format::Runcam>) {
                // Comparing an empty optional with a text gives false, so a log without a model
                // falls through to "Runcam".
                if (f.camera_model == "Mobius Maxi 4K") return "Mobius";
                if (f.camera_model == "iFlight GOCam GR") return "iFlight";
                return "Runcam";
            } else if constexpr (std::is_same_v<F, format::WitMotion>) return "WitMotion";
            else if constexpr (std::is_same_v<F, format::PhoneApps>) return "Mobile app";
            else if constexpr (std::is_same_v<F, format::ArduPilot>) return "ArduPilot";
            else if constexpr (std::is_same_v<F, format::Vuze>) return "Vuze";
            else if constexpr (std::is_same_v<F, format::KanDao>) return "KanDao";
            else if constexpr (std::is_same_v<F, format::Camm>) return "CAMM";
            else if constexpr (std::is_same_v<F, format::EspLog>) return "EspLog";
            else if constexpr (std::is_same_v<F, format::Cooke>) return "Cooke /i";
            else return "SenseFlow";
        },
        format);
}

// Formats without a branch give nullopt, and those with one may do so too when their field is
// empty, so callers need a fallback. Insta360 keeps this value under another name,
// rolling_shutter_time.
std::optional<double> TelemetryInput::frame_readout_time() const {
    return std::visit(
        [](const auto& f) -> std::optional<double> {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, format::GoPro>) return f.source.frame_readout_time;
            else if constexpr (std::is_same_v<F, format::Sony>) return f.state.frame_readout_time;
            else if constexpr (std::is_same_v<F, format::Dji>) return f.state.frame_readout_time;
            else if constexpr (std::is_same_v<F, format::Blackmagic> || std::is_same_v<F, format::Camm>)
                return f.frame_readout_time;
            else if constexpr (std::is_same_v<F, format::Vcsv>) return f.header.frame_readout_time;
            else if constexpr (std::is_same_v<F, format::Insta360>) return f.state.rolling_shutter_time;
            else return std::nullopt;
        },
        format);
}

// For GoPro the answer depends on whether the source has orientation quaternions. For Blackmagic
// one model is excluded, and an unknown model counts as accurate because an empty optional
// compares unequal to the text.
bool TelemetryInput::has_accurate_timestamps() const {
    return std::visit(
        [](const auto& f) -> bool {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, format::GoPro>) return f.source.has_orientation_quaternions;
            else if constexpr (std::is_same_v<F, format::Sony> || std::is_same_v<F, format::Dji> ||
                               std::is_same_v<F, format::Insta360>)
                return true;
            else if constexpr (std::is_same_v<F, format::Blackmagic>) return f.model != "Micro Studio Camera 4K G2";
            else return false;
        },
        format);
}

// Only Sony transforms the given orientation. BlackBox ignores it and always answers "ZYx", and
// the other formats return it unchanged.
std::string TelemetryInput::normalize_imu_orientation(const DetectedFormat& format, std::string orientation) {
    if (std::holds_alternative<format::Sony>(format)) return sony::convert_imu_orientation(std::move(orientation));
    if (std::holds_alternative<format::BlackBox>(format)) return "ZYx";
    return orientation;
}

}  // namespace korvel
