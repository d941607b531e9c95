#pragma once
// Reading a project of the desktop application (a ".vantorix" file's JSON, the same JSON kept in
// a host project, or a preset) into a Stabilizer;
// `Stabilizer::export_project_data` writes one.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/json/json.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <korvel/input/reader_types.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::core {

// Applies the project `text` to `stabilizer`: the video and motion-file locations (relocated next
// to the project file at `project_url`, when given, if they moved), the video's size, rate and
// duration, the motion data (embedded, the older encoded or plain forms, or read again from the
// motion file), the lens calibration, the stabilization and smoothing settings, the sync offsets,
// the keyframes, the trim ranges, the background and the image-sequence settings; then the gyro
// reprocessing, the sizes, and the recompute chain (smoothing, zoom, compute snapshot).
//
// Lenient: each known key is applied when its JSON type fits and skipped otherwise; nothing the
// project does not name is reset. `no_video` is set to whether the project names no video (left
// unwritten on failure or for a root that is not an object). `cancel` is handed to the motion-file
// read. Returns the parsed root with the reader's edits (relocated URLs; the motion data, zoom
// list and offsets removed). Fails only with `JSONError` for text that is not JSON (at most 128
// levels deep), with nothing changed. A root that is not an object is returned as it is, with
// nothing applied. Runs on the caller's thread; takes member locks one at a time in the
// Stabilizer's order.
std::expected<json::Value, CoreError> load_gyro_data(Stabilizer& stabilizer, std::string_view text,
                                                     const std::optional<std::string>& project_url,
                                                     korvel::CancelFlag cancel, bool& no_video);

}  // namespace vantorix::core
