/*
 * Answers two questions about a saved project: whether it carries motion data, and where its video
 * is now. The text overload of the motion check parses the project, decodes any embedded metadata
 * and hands both to the JSON overload, which decides. The video lookup keeps the stored location
 * unless it is gone and a file of that name sits in the project's folder, filling a frame number
 * into sequence names before it tests for the file.
 */
#include <vantorix/core/project/motion_lookup.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/json/json.hpp>
#include <vantorix/core/project/encoded_values.hpp>

#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

namespace vantorix::core::project {
namespace {

const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// On success `out` points into the string held by `obj`, so it is valid only while that document
// lives unchanged; on failure `out` keeps its old value.
bool string_member(const nlohmann::ordered_json& obj, const char* name, std::string_view& out) {
    const auto* v = member(obj, name);
    if (!v || !v->is_string()) return false;
    out = v->get_ref<const std::string&>();
    return true;
}

}  // namespace

bool project_has_motion_data(std::string_view project_text) {
    auto root = json::parse(project_text);
    if (!root || !root->is_object()) return false;
    const auto* gyro = member(*root, "gyro_source");
    if (!gyro || !gyro->is_object()) return false;
    std::optional<FileMetadata> embedded;
    std::string_view text;
    // Metadata that fails to decode is not an error: `embedded` stays empty and the other fields
    // decide.
    if (string_member(*gyro, "file_metadata", text) && !text.empty())
        if (auto md = decode_compressed_value(text)) embedded = std::move(*md);
    return project_has_motion_data(*root, embedded);
}

bool project_has_motion_data(const nlohmann::ordered_json& root, const std::optional<FileMetadata>& embedded) {
    if (!root.is_object()) return false;
    const auto* gyro = member(root, "gyro_source");
    if (!gyro || !gyro->is_object()) return false;
    if (embedded && (!embedded->raw_imu.empty() || !embedded->quaternions.empty())) return true;
    std::string_view text;
    // A `raw_imu` stored as a string marks the legacy form and settles the answer here:
    // `quaternions` is then tried only as a string too, and the array and object checks below are
    // not reached.
    if (string_member(*gyro, "raw_imu", text)) {
        if (auto bytes = decompress_base91_zlib(text)) {
            auto samples = decode_legacy_imu_list(*bytes);
            if (samples && !samples->empty()) return true;
        }
        if (string_member(*gyro, "quaternions", text)) {
            if (auto bytes = decompress_base91_zlib(text)) {
                auto map = decode_legacy_quaternion_map(*bytes);
                if (map && !map->empty()) return true;
            }
        }
        return false;
    }
    const auto* raw = member(*gyro, "raw_imu");
    const auto* quats = member(*gyro, "quaternions");
    return (raw && raw->is_array() && !raw->empty()) || (quats && quats->is_object() && !quats->empty());
}

std::string fill_frame_number_pattern(const std::string& name, std::uint32_t number) {
    const auto percent = name.find('%');
    if (percent == std::string::npos) return name;
    const auto d = name.find('d', percent + 1);
    if (d == std::string::npos) return name;
    const std::string width_text = name.substr(percent + 1, d - percent - 1);
    // At most five characters keep `width` at 99999 or less. A plain `%d` has no width and leaves
    // the name as it is.
    if (width_text.empty() || width_text.size() > 5) return name;
    std::string_view digits = width_text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return name;
    std::size_t width = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return name;
        width = width * 10 + std::size_t(c - '0');
    }
    // Built from the text as written, so zeros and a plus sign must match. With number 42,
    // `img_%05d.png` gives width 5 and `img_00042.png`; each further `%05d` is filled too, while a
    // `%03d` stays.
    const std::string pattern = "%" + width_text + "d";
    const std::string filled = fmt::format("{:0{}}", number, width);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = name.find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
        out.append(name, from, at - from);
        out += filled;
    }
    out.append(name, from);
    return out;
}

std::string get_new_videofile_url(const std::string& video_url, const std::optional<std::string>& project_url,
                                  std::uint32_t image_sequence_start) {
    if (!project_url || filesystem::exists(video_url)) return video_url;
    VX_DEBUG("vantorix_core", "get_new_videofile_url: {}", video_url);
    const std::string folder = filesystem::get_folder(*project_url);
    const std::string name = filesystem::get_filename(video_url);
    const std::string candidate = fill_frame_number_pattern(name, image_sequence_start);
    const bool found =
        !folder.empty() && !candidate.empty() && filesystem::exists(filesystem::get_file_url(folder, candidate, false));
    VX_DEBUG("vantorix_core::filesystem", "exists_in_folder | folder_url: {} | filename: {} -> {}", folder, candidate,
             found);
    if (!found) return video_url;
    // The filled name only served the existence test; the result keeps the pattern, so a sequence
    // is still addressed as a sequence.
    return filesystem::get_file_url(folder, name, false);
}

}  // namespace vantorix::core::project
