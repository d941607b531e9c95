/*
 * Picks the CSV or binary parser for a blackbox log and supplies helpers to measure the rest of a
 * stream, read scale headers and build the starting tag map. The helpers prefer a default to a
 * failure: an unknown position counts as 0 bytes left and a malformed scale as 1.0.
 */
#include "korvel/blackbox/blackbox.hpp"

#include "korvel/filesystem/filesystem.hpp"
#include "reader_common.hpp"

#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

namespace korvel::blackbox {

IoResult<std::vector<SampleInfo>> parse(bool is_csv, Stream& stream, const CancelFlag& cancel) {
    const bool only_imu = imu_only();
    return is_csv ? csv::parse(stream, cancel, only_imu) : binary::parse(stream, only_imu);
}

IoResult<std::uint64_t> bytes_left(Stream& stream) {
    auto here = stream.position();
    if (!here) return 0;
    auto end = stream.seek(0, SeekFrom::End);
    // Runs even when the seek to the end failed, so the caller's position is restored before that
    // result is looked at. Failing to return is the one case reported as an error, because later
    // reads would start at the wrong place.
    if (auto back = stream.seek(static_cast<std::int64_t>(*here), SeekFrom::Start); !back) return std::unexpected(back.error());
    return end && *end > *here ? *end - *here : 0;
}

double header_scale(std::optional<std::string> text, std::string_view name) {
    if (!text) return 1.0;
    if (auto v = parse_f64(*text)) return *v;
    VX_WARN("korvel::blackbox", "{} is not a number: {}; using 1.0", name, escape_for_log(*text));
    return 1.0;
}

GroupedTagMap fixed_tags(Json metadata, double gyro_scale, double acc_1g) {
    GroupedTagMap map;
    insert_tag(map, parsed_tag(TagGroup::Default, TagKey::Metadata, "Extra metadata", std::move(metadata)));
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale", gyro_scale));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", acc_1g));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    return map;
}

}  // namespace korvel::blackbox
