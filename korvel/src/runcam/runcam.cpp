/*
 * Reads gyroscope logs in CSV form, either opened directly or found beside an MP4 by its name,
 * into a single sample. detect accepts a log by its header line, names the camera model and passes
 * on the log's bytes; if the log is larger than the window it leaves them empty, which tells parse
 * to read the stream itself. parse turns each row into a gyroscope reading and, where the columns
 * are there, an accelerometer reading, then adds the scales and orientation of the model. The
 * readings themselves stay unscaled.
 */
#include "korvel/runcam/runcam.hpp"

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/csv.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"
#include "korvel/util/memory_stream.hpp"

#include <algorithm>
#include <filesystem>

namespace korvel::runcam {
namespace {

// These are compared as prefixes, so the longer kMobiusHeader passes through the second entry and
// detect tells it apart afterwards.
constexpr std::string_view kHeaders[] = {"time,x,y,z,ax,ay,az", "time,rx,ry,rz,ax,ay,az", "time,x,y,z", "time(ms),x,y,z"};
constexpr std::string_view kMobiusHeader = "time,rx,ry,rz,ax,ay,az,temp";

// Scales and orientation by model.
struct Model {
    std::string_view name;
    // 32768 / 500 is 65.536 and 32768 / 1000 is 32.768. The value is handed on as the scale tag.
    double gyro_scale;
    std::string_view orientation;
};
// parse looks models up by name, so each name must equal the text that detect sets. One that does
// not match falls back to kNoModel without an error.
constexpr Model kModels[] = {
    {"Runcam 5 Orange", 32768.0 / 500.0, "xzY"},
    {"iFlight GOCam GR", 32768.0 / 500.0, "xZy"},
    {"Mobius Maxi 4K", 32768.0 / 500.0, "yxz"},
    {"Thumb", 32768.0 / 1000.0, "Yxz"},
};
// Has the same values as the first model, but its empty name keeps parse from reordering the
// acceleration axes.
constexpr Model kNoModel{"", 32768.0 / 500.0, "xzY"};

// The size test comes first because std::equal would otherwise read past the end of a short
// buffer.
bool starts_with(std::span<const std::uint8_t> b, std::string_view s) {
    return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin(),
                                               [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string remove_all(std::string s, std::string_view what) {
    // The search goes on from the cut, so a match that forms across it is not removed.
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
    return s;
}

// The second part of the name split at "_" (empty without one).
std::string_view second_part(std::string_view name) {
    const auto first = name.find('_');
    if (first == std::string_view::npos) return {};
    const auto rest = name.substr(first + 1);
    // Without a second underscore find gives npos and the rest is returned whole, extension
    // included: "IF-RC_0003.MP4" gives "0003.MP4".
    return rest.substr(0, rest.find('_'));
}

// A path the operating system knows must be a regular file; other paths (an installed file
// layer's own names) are left to that layer.
bool acceptable_file(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(std::filesystem::path(path), ec);
    return ec || st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::regular;
}

// Reads to the end of the stream. The limit is tested before each insert, so the buffer does not
// grow past kMaxLogBytes.
IoResult<std::vector<std::uint8_t>> read_capped(Stream& stream) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        auto n = stream.read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        if (out.size() + *n > kMaxLogBytes) return std::unexpected(IoError::invalid_data("RunCam log too large"));
        out.insert(out.end(), buf, buf + *n);
    }
}

IoResult<std::vector<std::uint8_t>> read_sidecar(const std::string& path) {
    auto opened = filesystem::open_file(path);
    if (!opened) return std::unexpected(opened.error());
    if (!opened->stream) return std::unexpected(IoError::other("open_file returned no stream"));
    // Turns a large file away before any of it is read; read_capped still counts the bytes in case
    // more arrive than the stated size.
    if (opened->size > kMaxLogBytes) return std::unexpected(IoError::invalid_data("RunCam log too large"));
    return read_capped(*opened->stream);
}

}  // namespace

// Looks in the folder of path for the log that belongs to a video called name. Each camera family
// has its own naming rule, and entries must match the built name exactly, case included.
std::optional<std::string> find_runcam_sidecar(std::string_view path, std::string_view name) {
    const auto entries = filesystem::list_folder(filesystem::get_folder(path));
    const auto find = [&](const std::string& wanted) -> std::optional<std::string> {
        for (const auto& [entry, full] : entries)
            if (entry == wanted && acceptable_file(full)) return full;
        return std::nullopt;
    };
    // "RC_0001_A.MP4" leads to "RC_GyroData0001.csv".
    if (name.starts_with("RC_")) return find("RC_GyroData" + std::string(second_part(name)) + ".csv");
    if (name.size() < 5) return std::nullopt;
    if (name.starts_with("IF-RC")) {
        // Lowercasing first lets ".MP4" be removed too: "IF-RC_0003.MP4" gives 0003, then
        // "gyroDate0003.csv" is tried before "gyroData0003.csv".
        const std::string n = remove_all(ascii_lower(second_part(name)), ".mp4");
        if (auto f = find("gyroDate" + n + ".csv")) return f;
        return find("gyroData" + n + ".csv");
    }
    if (name.starts_with("Thumb")) {
        std::string candidate(name);
        if (candidate.find(".mp4") == std::string::npos) return std::nullopt;  // never the video itself
        for (auto at = candidate.find(".mp4"); at != std::string::npos; at = candidate.find(".mp4", at + 4))
            candidate.replace(at, 4, ".csv");
        return find(candidate);
    }
    return std::nullopt;
}

// An MP4 is judged by the log beside it, and any other file by its own first bytes. The header
// test decides in both cases, so a matching name alone is not enough.
std::optional<RuncamSource> detect(std::span<const std::uint8_t> window, std::string_view path, std::uint64_t file_size) {
    const std::string name = filesystem::get_filename(path);
    RuncamSource source;
    bool have_log = false;
    const std::string lower = ascii_lower(name);
    if (lower.size() > 3 && lower.ends_with(".mp4")) {
        if (auto sidecar = find_runcam_sidecar(path, name)) {
            auto bytes = read_sidecar(*sidecar);
            // A log that was found but cannot be read means no detection; the window is not tried
            // in its place.
            if (!bytes) return std::nullopt;
            source.data = std::move(*bytes);
            have_log = true;
        }
    }
    // A view of either source.data or the window. source.data is assigned below only when the view
    // is of the window, so it stays valid for the model test.
    const std::span<const std::uint8_t> log = without_utf8_bom(have_log ? std::span<const std::uint8_t>(source.data) : window);
    if (std::ranges::none_of(kHeaders, [&](std::string_view h) { return starts_with(log, h); })) return std::nullopt;
    // The bytes are copied because the source is passed on without the window. An unknown file
    // size of 0 counts as a log that fits.
    if (!have_log) {
        // A log that the window holds whole is taken from it; a larger one the reader reads itself.
        if (file_size == 0 || file_size <= window.size()) source.data.assign(window.begin(), window.end());
    }
    // The header identifies this model whatever the file is called, so it is tested before the
    // names. If nothing matches, the model stays unset and parse uses kNoModel.
    if (starts_with(log, kMobiusHeader)) {
        source.model = "Mobius Maxi 4K";
    } else if (name.size() >= 3 && name.starts_with("RC_")) {
        source.model = "Runcam 5 Orange";
    } else if (name.size() >= 5 && (name.starts_with("gyroDat") || name.starts_with("IF-RC"))) {
        source.model = "iFlight GOCam GR";
    } else if (name.size() >= 5 && name.starts_with("Thumb")) {
        source.model = "Thumb";
    }
    return source;
}

IoResult<std::vector<SampleInfo>> parse(RuncamSource source, Stream& stream, const CancelFlag& /*cancel*/) {
    // detect left a log larger than its window to this point. The stream must stand at the
    // beginning, since reading starts wherever it is.
    if (source.data.empty()) {
        auto bytes = read_capped(stream);
        if (!bytes) return std::unexpected(bytes.error());
        source.data = std::move(*bytes);
    }
    const Model* model = &kNoModel;
    if (source.model) {
        auto it = std::ranges::find(kModels, std::string_view(*source.model), &Model::name);
        if (it != std::end(kModels)) model = &*it;
    }
    const bool orange = model->name == "Runcam 5 Orange";

    korvel::csv::Options options;
    options.trim = korvel::csv::Trim::Ascii;
    options.encoding = korvel::csv::Encoding::Bytes;
    // The reader gets a view of the bytes, so source.data must not change while rows are being
    // read.
    korvel::csv::Reader reader(std::string_view(reinterpret_cast<const char*>(source.data.data()), source.data.size()),
                               options);
    korvel::csv::Record row;
    korvel::csv::SkippedRows skipped("korvel::runcam");
    Vec_TimeVector3_f64 gyro, accel;
    const auto bad = [] { return std::unexpected(IoError{IoErrorKind::InvalidData, {}}); };
    for (;;) {
        auto got = reader.read(row);
        if (!got) return std::unexpected(got.error().to_io_error());
        if (!*got) break;
        // Header rows are passed over wherever they occur, not just at the top.
        if (row.empty() || row[0] == "time(ms)" || row[0] == "time") continue;
        const auto time = parse_f64(row[0]);
        // The time is tested before the width: a short row with an unreadable time fails the log,
        // while one with a good time is skipped and noted.
        if (!time) return bad();
        const std::size_t n = row.size();
        if (n <= 3) {
            skipped.wrong_width(row, 4, "a reading");
            continue;
        }
        // Log times are in milliseconds and the series in seconds: 1500 becomes 1.5.
        const double t = *time / 1000.0;
        const auto x = parse_f64(row[1]), y = parse_f64(row[2]), z = parse_f64(row[3]);
        if (!x || !y || !z) return bad();
        gyro.push_back({t, *x, *y, *z});
        // Rows of 4 to 6 columns give a gyroscope reading alone; columns past the seventh, such as
        // temp, are not used.
        if (n >= 7) {
            const auto a = parse_f64(row[4]), b = parse_f64(row[5]), c = parse_f64(row[6]);
            if (!a || !b || !c) return bad();
            // For this model the columns are reordered and one is turned round: 1, 2, 3 is stored
            // as 2, 3, -1.
            accel.push_back(orange ? TimeVector3<double>{t, *b, *c, -*a} : TimeVector3<double>{t, *a, *b, *c});
        }
    }
    GroupedTagMap map;
    insert_imu_series(map, std::move(accel), std::move(gyro), "g", "deg/s");
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale", model->gyro_scale));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", 16384.0));
    insert_imu_orientation(map, std::string(model->orientation), true);
    // There is one sample even when the log has no readings.
    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    return out;
}

}  // namespace korvel::runcam
