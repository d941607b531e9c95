/*
 * Recognises which of three WitMotion layouts a window of bytes holds, routes a stream to the
 * matching parser, and builds the tag map for the result. The format found by detect is what parse
 * switches on. Whichever parser runs, its finished series come back through logger_tags, so
 * groups, descriptions and units are the same for the three layouts.
 */
#include "korvel/witmotion/witmotion.hpp"

#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"

namespace korvel::witmotion {

namespace {

TagDescription tag(TagGroup group, TagKey key, std::string description, TagValue value) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description), std::move(value)};
}

TagValue text_value(std::string text) { return TagValue::decoded<std::string>(format_string, std::move(text)); }

}  // namespace

const char* format_name(WitMotionFormat format) {
    switch (format) {
        case WitMotionFormat::Binary: return "Binary";
        case WitMotionFormat::Txt: return "Txt";
        case WitMotionFormat::Txt2: return "Txt2";
    }
    // Reached just for a value outside the enumerators; parse falls back to the binary layout in
    // the same way.
    return "Binary";
}

std::optional<WitMotionFormat> detect(std::span<const std::uint8_t> window) {
    // A packet is 11 bytes, so index 11 is where a second one must start. Requiring its 0x55 as
    // well needs 12 bytes and keeps two chance bytes at the start from being enough.
    if (window.size() >= 12 && window[0] == 0x55 && (window[1] == 0x50 || window[1] == 0x51) && window[11] == 0x55)
        return WitMotionFormat::Binary;
    // This test has to come before the next one: a window with "Time(s)" and "AngleX(deg)" also
    // contains "Time" and "AngleX", so with an "AngleY" it would be taken for Txt2.
    if (contains_bytes(window, "Time(s)") && contains_bytes(window, "AngleX(deg)")) return WitMotionFormat::Txt;
    if (contains_bytes(window, "Time") && contains_bytes(window, "AngleX") && contains_bytes(window, "AngleY"))
        return WitMotionFormat::Txt2;
    return std::nullopt;
}

IoResult<std::vector<SampleInfo>> parse(WitMotionFormat format, Stream& stream, std::uint64_t size, CancelFlag cancel) {
    // Drops this copy of the flag. None of the three parsers takes one, so a parse cannot be
    // stopped through it.
    cancel.reset();
    switch (format) {
        case WitMotionFormat::Txt: return txt::parse(stream);
        case WitMotionFormat::Txt2: return txt2::parse(stream, size);
        case WitMotionFormat::Binary: break;
    }
    return binary::parse(stream);
}

// Empty series still get their tags. The orientation is stored as a label and the values are not
// rotated by it. The quaternion arrives as a finished TagValue because its element type differs
// between the binary and the text layouts.
GroupedTagMap logger_tags(Vec_TimeVector3_f64 accl, Vec_TimeVector3_f64 gyro, const std::string& orientation,
                          Vec_TimeVector3_i64f64 magn, Vec_TimeVector3_f64 angle, TagValue quaternion) {
    const auto list = [](Vec_TimeVector3_f64 v) {
        return TagValue::decoded<Vec_TimeVector3_f64>(format_debug<Vec_TimeVector3_f64>, std::move(v));
    };
    GroupedTagMap map;
    insert_tag(map, tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", list(std::move(accl))));
    insert_tag(map, tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", list(std::move(gyro))));
    insert_tag(map, tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", text_value("g")));
    insert_tag(map, tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", text_value("deg/s")));
    insert_tag(map, tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", text_value(orientation)));
    insert_tag(map, tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", text_value(orientation)));
    insert_tag(map, tag(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data",
                        TagValue::decoded<Vec_TimeVector3_i64f64>(format_debug<Vec_TimeVector3_i64f64>, std::move(magn))));
    insert_tag(map, tag(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", text_value("\u03BCT")));
    insert_tag(map, tag(TagGroup::custom("Angle"), TagKey::Data, "Angle data", list(std::move(angle))));
    insert_tag(map, tag(TagGroup::custom("Angle"), TagKey::Unit, "Angle unit", text_value("deg")));
    insert_tag(map, tag(TagGroup::Quaternion, TagKey::Data, "Quaternion data", std::move(quaternion)));
    return map;
}

}  // namespace korvel::witmotion
