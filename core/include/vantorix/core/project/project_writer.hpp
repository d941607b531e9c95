#pragma once
// The project file of the desktop application written from a Stabilizer's whole state.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <expected>
#include <string>

namespace vantorix::core::project {

// The ".vantorix" project text of `stabilizer`: the video location, the lens calibration, the
// date of the export (local calendar date, "" when the system gives no local time), the
// image-sequence and background settings, the video's size, rate and duration, the stabilization
// and smoothing settings, the gyro settings with the whole motion record embedded
// (`file_metadata`: basE91 of a level-9 zlib stream of its CBOR form; left out when it cannot be
// encoded), the sync offsets, the keyframes and the trim ranges. Pretty-printed (two spaces per
// level); floats in their shortest exact form with a fraction or exponent, non-finite ones as
// null. `load_gyro_data` reads it back to the same state without any other file. Deterministic for
// one state except for the date. Takes only shared locks, in the Stabilizer's order (parameters
// and then the gyro source held together, so they are one consistent state); changes nothing.
// Fails only with `JSONError` when the text cannot be produced.
std::expected<std::string, CoreError> export_project_data(const Stabilizer& stabilizer);

}  // namespace vantorix::core::project
