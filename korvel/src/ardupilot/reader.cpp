/*
 * Recognises ArduPilot logs in a binary and a text form and turns either into one sample of
 * accelerometer, gyroscope and, from the binary form, quaternion tags. detect answers ".bin" or
 * ".log" from a window of bytes, and parse expects that answer back to choose the reader. Both
 * readers collect time-stamped series in local lists and hand them to result_tags, which gives the
 * two forms the same units and orientation. No state is kept between calls.
 */
#include "korvel/ardupilot/ardupilot.hpp"

#include "korvel/ardupilot/dataflash.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/csv.hpp"
#include "korvel/util/float_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvel::ardupilot {
namespace {

// The view carries its own length, so zero bytes in a binary window are ordinary characters and do
// not end the search.
bool contains(std::span<const std::uint8_t> bytes, std::string_view text) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return all.find(text) != std::string_view::npos;
}

// The named series of the binary form, in order of preference.
struct Series {
    std::string_view name;
    Vec_TimeVector3_f64 samples;
};

// Lists are tried in array order and never mixed: a log with VSTB and IMU samples yields the VSTB
// ones alone. When all are empty the last, empty list is returned, so the caller always has a
// valid reference into its own array.
const Vec_TimeVector3_f64& first_non_empty(const std::array<Series, 3>& lists) {
    for (const auto& s : lists)
        if (!s.samples.empty()) return s.samples;
    return lists.back().samples;
}

// Null means that the message type does not feed this series: GYR has no entry in the
// accelerometer lists and ACC none in the gyroscope lists.
Series* by_name(std::array<Series, 3>& lists, std::string_view name) {
    auto it = std::ranges::find(lists, name, &Series::name);
    return it == lists.end() ? nullptr : &*it;
}

// A float triple of the message, when all three labels hold F32 values.
std::optional<std::array<double, 3>> triple(const bin::LogMessage& m, const char* x, const char* y, const char* z) {
    const auto* a = m.get<bin::FieldValue::F32>(x);
    const auto* b = m.get<bin::FieldValue::F32>(y);
    const auto* c = m.get<bin::FieldValue::F32>(z);
    if (!a || !b || !c) return std::nullopt;
    return std::array<double, 3>{*a, *b, *c};
}

// The optional decides whether a quaternion tag exists at all. The text reader passes nullopt,
// while the binary reader passes its vector even when it holds nothing.
GroupedTagMap result_tags(Vec_TimeVector3_f64 accel, Vec_TimeVector3_f64 gyro, std::optional<Vec_TimeQuaternion_f64> quats) {
    GroupedTagMap map;
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)));
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)));
    if (quats) insert_tag(map, parsed_tag(TagGroup::Quaternion, TagKey::Data, "Quaternion data", std::move(*quats)));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("m/s\u00b2")));
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("rad/s")));
    insert_imu_orientation(map, "zyx", false);
    return map;
}

std::vector<SampleInfo> one_sample(GroupedTagMap map) {
    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    return out;
}

IoResult<std::vector<SampleInfo>> parse_binary(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                               const CancelFlag& cancel) {
    std::array<Series, 3> gyro{{{"VSTB", {}}, {"IMU", {}}, {"GYR", {}}}};
    std::array<Series, 3> accel{{{"VSTB", {}}, {"IMU", {}}, {"ACC", {}}}};
    Vec_TimeQuaternion_f64 quats;
    std::optional<std::uint64_t> first_quat_time;
    // Only the inertial columns are kept, message by message, so a long log costs its series only.
    auto r = bin::parse(stream, size, progress, cancel, [&](bin::LogMessage&& m) {
        const bin::FieldValue* time = nullptr;
        // SampleUS wins when a message carries both times.
        if (auto it = m.fields.find("SampleUS"); it != m.fields.end()) time = &it->second.value;
        else if (auto it2 = m.fields.find("TimeUS"); it2 != m.fields.end()) time = &it2->second.value;
        if (!time || time->kind() != bin::FieldValue::U64) return;
        const std::uint64_t us = *time->get<bin::FieldValue::U64>();
        // This filter also guards the quaternion below, so Q1 to Q4 are taken from these four
        // message types only.
        if (m.name != "VSTB" && m.name != "IMU" && m.name != "GYR" && m.name != "ACC") return;
        const double t = static_cast<double>(us) / 1000000.0;
        // One message may feed both series at the same time t, and a missing component drops only
        // its own triple.
        if (auto* list = by_name(accel, m.name)) {
            if (auto a = triple(m, "AccX", "AccY", "AccZ")) list->samples.push_back({t, (*a)[0], (*a)[1], (*a)[2]});
        }
        if (auto* list = by_name(gyro, m.name)) {
            if (auto g = triple(m, "GyrX", "GyrY", "GyrZ")) list->samples.push_back({t, (*g)[0], (*g)[1], (*g)[2]});
        }
        const auto* q1 = m.get<bin::FieldValue::F32>("Q1");
        const auto* q2 = m.get<bin::FieldValue::F32>("Q2");
        const auto* q3 = m.get<bin::FieldValue::F32>("Q3");
        const auto* q4 = m.get<bin::FieldValue::F32>("Q4");
        if (q1 && q2 && q3 && q4) {
            const Quaternion<double> q{*q1, *q2, *q3, *q4};
            if (!first_quat_time) first_quat_time = us;
            // Into the camera frame: q × (0.5, −0.5, −0.5, 0.5).
            constexpr Quaternion<double> rot{0.5, -0.5, -0.5, 0.5};
            // A Hamilton product with q on the left; swapping the factors would give another
            // rotation. The identity q (1, 0, 0, 0) yields rot itself.
            const Quaternion<double> v{q.w * rot.w - q.x * rot.x - q.y * rot.y - q.z * rot.z,
                                       q.w * rot.x + q.x * rot.w + q.y * rot.z - q.z * rot.y,
                                       q.w * rot.y - q.x * rot.z + q.y * rot.w + q.z * rot.x,
                                       q.w * rot.z + q.x * rot.y - q.y * rot.x + q.z * rot.w};
            // Reading the unsigned difference as signed turns a message earlier than the first
            // into a small negative time. These times are milliseconds from the first quaternion,
            // unlike the vector series in seconds on the log's clock: 2500000 after 2000000 gives
            // 500.
            const auto dt = static_cast<std::int64_t>(us - *first_quat_time);
            quats.push_back({static_cast<double>(dt) / 1000.0, v});
        }
    });
    if (!r) return std::unexpected(r.error());
    return one_sample(result_tags(first_non_empty(accel), first_non_empty(gyro), std::move(quats)));
}

// Column positions per row type of the text form.
struct TextRow {
    std::string_view type;
    // One more than the highest column read, so a single size check covers each index: IMU reads
    // up to column 8 and needs 9.
    std::size_t min_fields;
    int gyro;   // first of three, or -1
    int accel;  // first of three, or -1
};
constexpr TextRow kTextRows[] = {
    {"VSTB", 8, 2, 5},
    {"IMU", 9, 3, 6},
    {"GYR", 7, 4, -1},
    {"ACC", 7, -1, 4},
};

// Row types share the two lists in file order, with no preference among them as in the binary
// form. Unknown or short rows are passed over, but a bad number in a recognised row fails the
// whole read.
IoResult<std::vector<SampleInfo>> parse_text(Stream& stream) {
    korvel::csv::Options options;
    options.trim = korvel::csv::Trim::Ascii;
    options.encoding = korvel::csv::Encoding::Bytes;
    options.buffer_size = 8192;
    korvel::csv::Reader reader(stream, options);
    korvel::csv::Record row;
    Vec_TimeVector3_f64 gyro, accel;
    for (;;) {
        auto got = reader.read(row);
        if (!got) return std::unexpected(got.error().to_io_error());
        if (!*got) break;
        if (row.empty()) continue;
        const auto kind = std::ranges::find(kTextRows, row[0], &TextRow::type);
        if (kind == std::end(kTextRows) || row.size() < kind->min_fields) continue;
        const auto number = [&](std::size_t i) -> IoResult<double> {
            if (auto v = parse_f64(row[i])) return *v;
            return std::unexpected(IoError::invalid_data("ArduPilot log: a value that is not a number"));
        };
        auto time = number(1);
        if (!time) return std::unexpected(time.error());
        const double t = *time * 0.000001;
        for (auto [first, list] : {std::pair{kind->gyro, &gyro}, std::pair{kind->accel, &accel}}) {
            if (first < 0) continue;
            const auto i = static_cast<std::size_t>(first);
            auto x = number(i);
            auto y = number(i + 1);
            auto z = number(i + 2);
            if (!x || !y || !z) return std::unexpected(IoError::invalid_data("ArduPilot log: a value that is not a number"));
            list->push_back({t, *x, *y, *z});
        }
    }
    return one_sample(result_tags(std::move(accel), std::move(gyro), std::nullopt));
}

}  // namespace

std::optional<std::string> detect(std::span<const std::uint8_t> window) {
    constexpr std::array<std::uint8_t, 4> kStart{0xA3, 0x95, 0x80, 0x80};
    // The size test comes first because both the comparison and first(256) need that many bytes; a
    // shorter window can still match as text.
    if (window.size() >= 256 && std::equal(kStart.begin(), kStart.end(), window.begin())) {
        const auto head = window.first(256);
        if (contains(head, "BBnNZ") && contains(head, "Type,Length,Name,Format,Columns")) return ".bin";
    }
    if (contains(window, "FMT,") && contains(window, "PARM,") && contains(window, "VSTB,")) return ".log";
    return std::nullopt;
}

IoResult<std::vector<SampleInfo>> parse(const std::string& form, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    if (form == ".bin") return parse_binary(stream, size, progress, cancel);
    if (form == ".log") return parse_text(stream);
    return std::unexpected(IoError::invalid_data("unknown ArduPilot log form"));
}

}  // namespace korvel::ardupilot
