/*
 * Recognises comma-separated IMU logs by their opening text and turns one into a single SampleInfo
 * of tags. detect tests either a vcsv file found beside the recording or the window of the input
 * itself, and read_header takes a few identifying values from the first 500 bytes. The tested
 * bytes are kept for parsing unless they are a large window. parse reads the bytes it is handed,
 * and an empty span sends it to the stream instead. Both ways end in read_rows.
 */
#include "korvel/vcsv/vcsv.hpp"

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/csv.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numbers>

namespace korvel::vcsv {

namespace {

constexpr std::string_view kMagic = "VANTORIX IMU LOG";
constexpr std::string_view kGenericMagic = "CAMERA IMU LOG";
constexpr std::size_t kHeaderBytes = 500;
// The smallest window that can be a joined head and tail (twice the 4 MiB of files up to 5 GiB).
// A window this large may lack the file's middle, so the reader reads the stream instead.
constexpr std::size_t kSmallestJoinedWindow = 8u << 20;

csv::Options dialect() {
    csv::Options o;
    o.delimiter = ',';
    o.trim = csv::Trim::Ascii;
    o.encoding = csv::Encoding::Utf8;
    return o;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// `bytes` without a multi-byte character that the cut at its end left incomplete.
std::string_view without_cut_character(std::string_view bytes) {
    // Steps back over at most three bytes to the lead byte of the last character, then compares
    // the bytes present with the length that lead announces. Text ending in E2 82 has two of three
    // bytes, so both are dropped. Three continuation bytes in a row end the loop without a cut,
    // since that is how a complete four-byte character ends.
    std::size_t lead = bytes.size();
    for (std::size_t back = 0; back < 3 && lead > 0; ++back) {
        const auto b = static_cast<std::uint8_t>(bytes[lead - 1]);
        --lead;
        if ((b & 0xC0) != 0x80) {
            const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return bytes.size() - lead < need ? bytes.substr(0, lead) : bytes;
        }
    }
    return bytes;
}

using HeaderMap = std::map<std::string, std::string, std::less<>>;

std::optional<std::string> lookup(const HeaderMap& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Consumes the pair: the value is moved out and the key erased, where lookup copies and leaves the
// map as it was.
std::optional<std::string> take(HeaderMap& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    std::string v = std::move(it->second);
    map.erase(it);
    return v;
}

TagDescription tag(TagGroup group, TagKey key, std::string description, TagValue value) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description), std::move(value)};
}

TagValue text_value(std::string text) { return TagValue::decoded<std::string>(format_string, std::move(text)); }

TagValue list_value(std::vector<TimeVector3<double>> list) {
    return TagValue::decoded<Vec_TimeVector3_f64>(format_debug<Vec_TimeVector3_f64>, std::move(list));
}

TagValue f64_value(double v) { return TagValue::decoded<double>(format_debug<double>, v); }

IoError not_a_number(std::string_view what, const csv::Position& at) {
    return IoError::invalid_data(fmt::format("{} is not a number (line {})", what, at.line));
}

// A missing key counts as 1.0, while a key that is present with text that is not a number is an
// error.
IoResult<double> scale_value(const HeaderMap& map, std::string_view key) {
    const auto text = lookup(map, key).value_or("1.0");
    if (auto v = parse_f64(text)) return *v;
    return std::unexpected(IoError::invalid_data(fmt::format("the header value {} is not a number", key)));
}

// Tells rows apart by field count and first field; the tests depend on their order. An error
// discards everything read so far.
IoResult<std::vector<SampleInfo>> read_rows(csv::Reader& reader) {
    HeaderMap header;
    std::vector<TimeVector3<double>> gyro, accl, magn;
    double time_factor = 0.001;
    bool columns_seen = false;
    csv::Record row;
    csv::SkippedRows skipped("korvel::vcsv");
    for (;;) {
        auto got = reader.read(row);
        if (!got) return std::unexpected(got.error().to_io_error());
        if (!*got) break;
        const std::size_t n = row.size();
        if (n == 1) continue;
        // Pairs count only until the column row, and a repeated key keeps its last value. After
        // that row, a two-field row goes on to the time check and is then skipped as too narrow.
        if (n == 2 && !columns_seen) {
            header.insert_or_assign(std::string(row[0]), std::string(row[1]));
            continue;
        }
        if (row[0] == "t" || row[0] == "time") {
            // Every column-header row takes the header's scale (a second one keeps it).
            time_factor = 0.001;
            // Without tscale the factor is 0.001, so a time of 1500 becomes 1.5. Only pairs above
            // the first column row can be in the map here.
            if (auto tscale = lookup(header, "tscale")) {
                auto v = parse_f64(*tscale);
                if (!v) return std::unexpected(IoError::invalid_data("the header value tscale is not a number"));
                time_factor = *v;
            }
            columns_seen = true;
            continue;
        }
        const auto time = parse_f64(row[0]);
        if (!time) return std::unexpected(not_a_number("the time field", row.position()));
        if (n <= 3) {
            skipped.wrong_width(row, 4, "a reading");
            continue;
        }
        const double t = *time * time_factor;
        // An unreadable reading becomes 0.0 and the row is kept, whereas an unreadable time above
        // fails the whole log.
        const auto field = [&](std::size_t i) { return parse_f64(row[i]).value_or(0.0); };
        gyro.push_back({t, field(1), field(2), field(3)});
        // The lists may differ in length: a row of 8 fields adds to gyro and accl but not to magn.
        if (n >= 7) accl.push_back({t, field(4), field(5), field(6)});
        if (n >= 10) magn.push_back({t, field(7), field(8), field(9)});
    }

    auto ascale = scale_value(header, "ascale");
    if (!ascale) return std::unexpected(ascale.error());
    // With gscale 0.001 the gyroscope scale tag below is about 17.45, and a raw 1000 divided by
    // that gives 57.3 deg/s, which is 1 rad/s.
    auto gscale = scale_value(header, "gscale");
    if (!gscale) return std::unexpected(gscale.error());
    auto mscale = scale_value(header, "mscale");
    if (!mscale) return std::unexpected(mscale.error());
    const std::string orientation = lookup(header, "orientation").value_or("xzY");
    const auto lens_profile = lookup(header, "lensprofile");

    // The whole header, the keys read above included.
    Json extra = Json::object();
    JsonObjectBuilder members(extra);
    // Moves the values out of the map, so each lookup has to come before this loop.
    for (auto& [key, value] : header) members.insert(key, std::move(value));

    GroupedTagMap map;
    if (lens_profile) insert_tag(map, tag(TagGroup::Lens, TagKey::Name, "Lens profile", text_value(*lens_profile)));
    insert_tag(map, tag(TagGroup::Default, TagKey::Metadata, "Extra metadata",
                        TagValue::decoded<Json>(format_json, std::move(extra))));
    insert_tag(map, tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", list_value(std::move(accl))));
    insert_tag(map, tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", list_value(std::move(gyro))));
    insert_tag(map, tag(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data", list_value(std::move(magn))));
    insert_tag(map, tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", text_value("g")));
    insert_tag(map, tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", text_value("deg/s")));
    insert_tag(map, tag(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", text_value("\u03BCT")));
    // The engine divides raw values by the scale: gscale turns the column into rad/s, so the
    // divisor to deg/s is (1 / gscale) * pi / 180, evaluated in that order.
    insert_tag(map, tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale",
                        f64_value((1.0 / *gscale) * std::numbers::pi / 180.0)));
    insert_tag(map, tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", f64_value(1.0 / *ascale)));
    insert_tag(map, tag(TagGroup::Magnetometer, TagKey::Scale, "Magnetometer scale", f64_value(100.0 / *mscale)));
    for (TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer})
        insert_tag(map, tag(g, TagKey::Orientation, "IMU orientation", text_value(orientation)));

    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    return out;
}

}  // namespace

bool has_magic(std::span<const std::uint8_t> bytes) {
    const std::string_view text = without_utf8_bom(as_text(bytes));
    return text.starts_with(kMagic) || text.starts_with(kGenericMagic);
}

std::optional<VcsvHeader> read_header(std::span<const std::uint8_t> log) {
    std::string_view head = as_text(log);
    // The cut at 500 bytes may split a character, and the reader should not be handed half of one.
    if (head.size() > kHeaderBytes) head = without_cut_character(head.substr(0, kHeaderBytes));
    csv::Reader reader(head, dialect());
    HeaderMap pairs;
    csv::Record row;
    for (;;) {
        auto got = reader.read(row);
        if (!got) return std::nullopt;
        if (!*got) break;
        if (row.size() == 2) {
            pairs.insert_or_assign(std::string(row[0]), std::string(row[1]));
        } else if (row.size() > 0 && row[0] == "t") {
            break;
        }
    }
    VcsvHeader h;
    if (auto v = take(pairs, "vendor")) h.vendor = std::move(*v);
    if (auto v = take(pairs, "id")) h.id = std::move(*v);
    // Only this copy is changed: my_cam becomes my cam here, while the metadata tag from read_rows
    // keeps the underscore.
    std::replace(h.id.begin(), h.id.end(), '_', ' ');
    if (auto readout = take(pairs, "frame_readout_time")) {
        const double value = parse_f64(*readout).value_or(0.0);
        const std::string direction = take(pairs, "frame_readout_direction").value_or("0");
        // A missing direction counts as 0. With a readout time of 8.5, direction 0 stores 8.5, 1
        // stores -8.5, and another value leaves the field as it was initialised.
        if (direction == "0") h.frame_readout_time = value;
        else if (direction == "1") h.frame_readout_time = -value;
    }
    return h;
}

std::optional<VcsvLog> detect(std::string_view path, std::span<const std::uint8_t> window) {
    const std::string_view text_path = vantorix::platform::is_valid_utf8(path) ? path : std::string_view{};
    std::optional<std::vector<std::uint8_t>> sidecar;
    if (!text_path.empty() && filesystem::get_extension(text_path) != "vcsv") {
        if (auto found = filesystem::find_sidecar_file(text_path, "vcsv")) {
            auto bytes = filesystem::read_whole_file(*found, kMaxSidecarBytes);
            // A sidecar that is found replaces the window for good: if it cannot be read or lacks
            // the magic text, the answer is no match, without a second try on the window.
            if (!bytes) return std::nullopt;
            sidecar = std::move(*bytes);
        }
    }
    const std::span<const std::uint8_t> tested = sidecar ? std::span<const std::uint8_t>(*sidecar) : window;
    if (!has_magic(tested)) return std::nullopt;
    auto header = read_header(tested);
    if (!header) return std::nullopt;
    VcsvLog log{std::move(*header), {}};
    // Moving the sidecar comes last because tested points into its buffer. A window of exactly 8
    // MiB is not copied, so data stays empty, which parse takes as the sign to read the stream.
    if (sidecar) log.data = std::move(*sidecar);
    else if (window.size() < kSmallestJoinedWindow) log.data.assign(window.begin(), window.end());
    return log;
}

IoResult<std::vector<SampleInfo>> parse(std::span<const std::uint8_t> data, Stream& stream, CancelFlag cancel) {
    // The flag is not passed to read_rows, so a parse that has begun runs until the end of the
    // input or an error.
    cancel.reset();
    if (!data.empty()) {
        csv::Reader reader(as_text(data), dialect());
        return read_rows(reader);
    }
    csv::Reader reader(stream, dialect());
    return read_rows(reader);
}

}  // namespace korvel::vcsv
