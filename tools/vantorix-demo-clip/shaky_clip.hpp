#pragma once
// A shaky test clip whose camera motion is known: a textured world seen through a calibrated lens
// by a camera that shakes, each row exposed at its own moment (rolling shutter), and the project
// file that carries that motion to the stabilizer.

#include <vantorix/core/motion/types.hpp>

#include <expected>
#include <string>

namespace vantorix::demo {

// What the motion log tells the stabilizer: the camera's true orientation, its inverse (a
// correction that turns the wrong way) or none at all (no correction).
enum class MotionLog { True, Inverted, None };

struct ShakyClipOptions {
    std::string video;         // the clip written (".mkv": lossless)
    std::string project;       // the project file written beside it
    std::string lens_profile;  // the lens-profile JSON the clip is seen through
    int width = 640;
    int height = 360;
    double fps = 30.0;
    int frames = 60;
    double shake_degrees = 1.5;  // the largest swing of yaw and pitch
    MotionLog log = MotionLog::True;
};

// The camera's orientation at `t_ms`: the rotation from its own frame (x right, y up, z towards
// the viewer) to the world's. A still camera shaken on three axes at a few hertz.
core::Quat camera_orientation(double t_ms, double shake_degrees);

struct ShakyClip {
    double readout_ms = 0;   // the lens profile's rolling-shutter readout time
    double focal_px = 0;     // the horizontal focal length in the clip's pixels
    // The image motion the camera's turn between consecutive frames makes at the centre of the
    // picture (pan and tilt through the focal length; roll moves the centre not at all), rms.
    double known_shift_rms_px = 0;
};

// Renders the clip (8-bit, through ffmpeg) and writes the project; the error says what failed.
std::expected<ShakyClip, std::string> make_shaky_clip(const ShakyClipOptions& options);

}  // namespace vantorix::demo
