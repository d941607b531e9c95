/*
 * Turns the stabilizer's current state into one pretty-printed JSON project string. Lens, keyframe
 * and smoothing data are converted first into local values, then the root object is filled section
 * by section, with video, stabilization and gyro settings read straight from their handles. The
 * small helpers fix how values look in the output: numbers as floats, unset optionals as null.
 * Nothing in the stabilizer is recomputed here, so the output holds the settings and not the
 * smoothed path.
 */
#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/json/json.hpp>
#include <vantorix/core/keyframes/keyframes_json.hpp>
#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/platform/system.hpp>

#include <fmt/format.h>

#include <chrono>

namespace vantorix::core {
namespace {

using J = json::Value;

// Floats always as JSON floats (30 is written 30.0); the writer turns non-finite ones into null.
J f(double v) { return J(v); }
// Widens each element to double before f, so arrays of narrower numeric types also come out as
// JSON floats.
template <std::size_t N, typename T>
J floats(const std::array<T, N>& a) {
    J out = J::array();
    for (const T& v : a) out.push_back(f(static_cast<double>(v)));
    return out;
}
// An empty optional still yields a value, a JSON null, so the key stays in the output and a reader
// can tell "unset" from a real zero. to_json runs only when there is something to convert.
template <typename T, typename F>
J optional_or_null(const std::optional<T>& v, F&& to_json) {
    return v ? to_json(*v) : J();
}

// Returns an empty string when the local time can't be obtained, and "date" is then written empty.
// tm_year counts from 1900 and tm_mon from 0, hence the two additions: a tm_mon of 0 prints as 01.
std::string local_date() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const auto local = platform::local_time(now);
    if (!local) return {};
    return fmt::format("{:04}-{:02}-{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
}

// A lens that fails to convert, or converts to something other than an object, becomes an empty
// object, so the export carries on without calibration data.
J calibration(const LensProfile& lens) {
    auto value = lens.to_value();
    if (!value || !value->is_object()) return J::object();
    for (const char* key : {"filename", "path_to_file", "optimal_fov", "is_copy", "rating", "checksum", "parsed_interpolations"})
        value->erase(key);
    return std::move(*value);
}

}  // namespace

// The params and gyro handles live until the return, while the lens and keyframes handles are
// temporaries that end with their own statements.
std::expected<std::string, CoreError> Stabilizer::export_project_data() const {
    const Stabilizer& s = *this;
    const auto params = s.params().read();
    J lens = calibration(*s.lens().read());
    J keyframes = keyframes_to_json(*s.keyframes().read());
    J smoothing_params = J::array();
    std::string method;
    double horizon_amount = 0.0, horizon_roll = 0.0;
    {
        // This handle ends with the block, before the gyro one is taken, so everything needed
        // later is moved or copied into the locals above.
        const auto sm = s.smoothing().read();
        J descriptors = sm->current().get_parameters_json();
        if (descriptors.is_array())
            for (auto& d : descriptors) {
                if (!d.is_object()) continue;
                // Cuts each descriptor down to its name and value, with null for a missing one.
                // The pair is built separately because d is its source and is overwritten only at
                // the end. Entries that aren't objects stay as they are.
                J pair = J::object();
                pair["name"] = d.contains("name") ? d["name"] : J();
                pair["value"] = d.contains("value") ? d["value"] : J();
                d = std::move(pair);
            }
        smoothing_params = std::move(descriptors);
        method = sm->current().get_name();
        // A disabled lock is written as amount 0.0 whatever is stored: 80 with the lock off gives
        // 0.0. The roll is kept either way.
        horizon_amount = sm->horizon_lock_enabled ? sm->horizon_lock_amount : 0.0;
        horizon_roll = sm->horizon_lock_roll;
    }
    const auto gyro = s.gyro().read();
    const InputFile input = *s.input_file().read();

    J root = J::object();
    root["title"] = "Vantorix data file";
    root["version"] = 3;
    root["app_version"] = "1.5.4";
    root["videofile"] = input.url;
    root["calibration_data"] = std::move(lens);
    root["date"] = local_date();
    root["image_sequence_start"] = input.image_sequence_start;
    root["image_sequence_fps"] = f(input.image_sequence_fps);
    root["background_color"] = floats(params->background_color);
    root["background_mode"] = params->background_mode;
    root["background_margin"] = f(params->background_margin);
    root["background_margin_feather"] = f(params->background_margin_feather);

    // An unset scale counts as 1 here but is still written as null below. With fps 30, duration
    // 10000 ms and scale 2, vfr_fps is 60 and vfr_duration_ms is 5000.
    const double scale = params->fps_scale.value_or(1.0);
    J info = J::object();
    info["width"] = params->video_size.first;
    info["height"] = params->video_size.second;
    info["rotation"] = f(params->video_rotation);
    info["num_frames"] = params->frame_count;
    info["fps"] = f(params->fps);
    info["duration_ms"] = f(params->duration_ms);
    info["fps_scale"] = optional_or_null(params->fps_scale, f);
    info["vfr_fps"] = f(params->fps * scale);
    info["vfr_duration_ms"] = f(params->duration_ms / scale);
    root["video_info"] = std::move(info);

    J st = J::object();
    st["fov"] = f(params->fov);
    st["method"] = method;
    st["smoothing_params"] = std::move(smoothing_params);
    st["frame_readout_time"] = f(params->frame_readout_time);
    st["adaptive_zoom_window"] = f(params->adaptive_zoom_window);
    st["adaptive_zoom_center_offset"] = J::array({f(params->adaptive_zoom_center_offset.first), f(params->adaptive_zoom_center_offset.second)});
    st["adaptive_zoom_method"] = params->adaptive_zoom_method;
    st["additional_rotation"] = floats(params->additional_rotation);
    st["additional_translation"] = floats(params->additional_translation);
    st["lens_correction_amount"] = f(params->lens_correction_amount);
    st["horizon_lock_amount"] = f(horizon_amount);
    st["horizon_lock_roll"] = f(horizon_roll);
    st["use_gravity_vectors"] = gyro->use_gravity_vectors;
    st["horizon_lock_integration_method"] = gyro->horizon_lock_integration_method;
    st["video_speed"] = f(params->video_speed);
    st["video_speed_affects_smoothing"] = params->video_speed_affects_smoothing;
    st["video_speed_affects_zooming"] = params->video_speed_affects_zooming;
    st["horizontal_rs"] = params->horizontal_rs;
    root["stabilization"] = std::move(st);

    // floats is a template and can't be passed by its bare name, so this wrapper pins it to Vec3.
    const auto triple = [](const Vec3& v) { return floats(v); };
    J g = J::object();
    g["filepath"] = gyro->filepath;
    g["lpf"] = f(gyro->lpf);
    g["rotation"] = optional_or_null(gyro->imu_rotation_angles, triple);
    g["acc_rotation"] = optional_or_null(gyro->acc_rotation_angles, triple);
    g["imu_orientation"] = optional_or_null(gyro->imu_orientation, [](const std::string& t) { return J(t); });
    g["gyro_bias"] = optional_or_null(gyro->gyro_bias, triple);
    g["integration_method"] = gyro->integration_method;
    g["sample_index"] = optional_or_null(gyro->sample_index, [](std::uint64_t i) { return J(i); });
    g["detected_source"] = optional_or_null(gyro->file_metadata.detected_source, [](const std::string& t) { return J(t); });
    // Unlike the optional fields above, this key is left out entirely when the encoding is empty.
    if (std::string encoded = project::encode_compressed_value(gyro->file_metadata); !encoded.empty())
        g["file_metadata"] = std::move(encoded);
    root["gyro_source"] = std::move(g);

    J offsets = J::object();
    // JSON object keys must be strings, so the integer keys are written in decimal.
    for (const auto& [k, v] : gyro->offsets) offsets[std::to_string(k)] = f(v);
    root["offsets"] = std::move(offsets);
    root["keyframes"] = std::move(keyframes);
    J trims = J::array();
    // Each pair holds fractions of the scaled duration, as max_correction_angles uses them: 0.25
    // of 8000 ms means 2000 ms.
    for (const auto& [a, b] : params->trim_ranges) trims.push_back(J::array({f(a), f(b)}));
    root["trim_ranges"] = std::move(trims);
    return json::to_pretty_string(root);
}

}  // namespace vantorix::core
