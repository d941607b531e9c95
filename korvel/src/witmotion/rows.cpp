/*
 * Reads numbers written with a decimal comma or point, and packs the series gathered row by row
 * into a single sample. finish moves the series out, so it belongs after the last row.
 */
#include "rows.hpp"

#include "korvel/util/float_text.hpp"

#include <algorithm>

namespace korvel::witmotion::rows {

std::optional<double> Series::decimal(std::string_view field, std::string& scratch) {
    // Decimal commas are read as points.
    if (field.find(',') == std::string_view::npos) return parse_f64(field);
    // The comma is replaced in a copy because the field is a read-only view: "1,5" is parsed as
    // "1.5".
    scratch.assign(field);
    std::replace(scratch.begin(), scratch.end(), ',', '.');
    return parse_f64(scratch);
}

std::vector<SampleInfo> Series::finish(double first, double last) {
    std::vector<SampleInfo> out(1);
    out[0].tag_map = logger_tags(std::move(accl_), std::move(gyro_), "ZYx", std::move(magn_), std::move(angle_),
                                 TagValue::decoded<Vec_TimeArray4_f64>(format_debug<Vec_TimeArray4_f64>, std::move(quat_)));
    out[0].timestamp_ms = first;  // seconds
    out[0].duration_ms = last - first;
    return out;
}

}  // namespace korvel::witmotion::rows
