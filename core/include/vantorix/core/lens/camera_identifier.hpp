#pragma once
// What a recording's metadata says about its camera, condensed into one record and a text key
// under which its lens profile is looked up.

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {
struct TelemetryInput;
}

namespace vantorix::core {

struct CameraIdentifier {
    std::string brand;
    // Without the brand text, trimmed.
    std::string model;
    std::string lens_model;
    // A field-of-view name, a focal length such as "24.00mm", an Insta360 type and angle, or a
    // Sony lens-distortion fingerprint.
    std::string lens_info;
    std::optional<double> focal_length;
    std::string camera_setting;
    // Thousandths of a frame per second.
    std::uint64_t fps = 0;
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
    // Stabilisation state: "EIS", "NO-EIS", "EIS-Y", ...
    std::string additional;
    // Empty unless brand, model and lens_info are all known.
    std::string identifier;

    // Never fails; tags that are missing or of another type leave their fields unchanged.
    static CameraIdentifier from_metadata(const korvel::TelemetryInput& input, std::uint64_t video_width,
                                          std::uint64_t video_height, double fps);

    // Step 6 of the assembly on the current fields: fills `identifier` (or leaves it empty).
    void assemble_identifier();
    // The multi-line debug form: the type name, then one line per field.
    std::string debug_string() const;

    friend bool operator==(const CameraIdentifier&, const CameraIdentifier&) = default;
};

}  // namespace vantorix::core
