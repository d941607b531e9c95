#pragma once
// Two stateless questions of project loading: does a project text carry motion data of its own,
// and where is a project's video when it is no longer at its recorded URL.

#include <vantorix/core/motion/file_metadata.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::core::project {

// True when the project text's `gyro_source` object carries motion data, in this order: a
// `file_metadata` value that decodes to a record with samples or quaternions; else, when `raw_imu`
// is text, an encoded older sample list with samples or else an encoded older quaternion map with
// entries; else, when `raw_imu` is not text, a non-empty `raw_imu` array or `quaternions` object.
// False for anything else, text that is not JSON included. Never fails.
bool project_has_motion_data(std::string_view project_text);
// The same question on a parsed root whose `file_metadata` the caller has decoded already
// (`embedded`: the record, or none when the value is missing, empty or does not decode), so that a
// large record is not decoded twice.
bool project_has_motion_data(const nlohmann::ordered_json& root, const std::optional<FileMetadata>& embedded);

// `video_url` unchanged when no project URL is given or the video exists. Otherwise, when a file of
// the video's name (a frame-number pattern such as %05d filled with `image_sequence_start`) exists
// in the project's folder, the URL of the video's name (pattern kept) in that folder; else
// `video_url` unchanged. Never fails.
std::string get_new_videofile_url(const std::string& video_url, const std::optional<std::string>& project_url,
                                  std::uint32_t image_sequence_start);

// The file name with each "%Nd" (N: 1 to 5 characters, an optional "+", then digits) replaced by
// `number` zero-padded to N digits; unchanged when its first "%" starts no such pattern.
std::string fill_frame_number_pattern(const std::string& name, std::uint32_t number);

}  // namespace vantorix::core::project
