#pragma once
// Vuze files built in code: the camera's own boxes at the top level or inside "moov"/"udta",
// little-endian IMU records, and a calibration in OpenCV's YAML storage style.

#include "../mp4/mp4_fixture.hpp"

#include <bit>

namespace korvel::vuze::testing {

using mp4::testing::box;
using mp4::testing::Bytes;
using mp4::testing::cat;

inline Bytes text_box(std::string_view type, std::string_view text) { return box(type, Bytes(text.begin(), text.end())); }

using mp4::testing::LE;

// A type 0x22 record: time in µs, accelerometer (g) and gyroscope (deg/s).
inline Bytes imu(std::uint64_t us, std::array<float, 3> acc, std::array<float, 3> gyro) {
    LE w;
    w.put(std::uint16_t{0x22}).put(std::uint8_t{0}).put(std::uint8_t{0}).put(us);
    for (float f : acc) w.put(f);
    for (float f : gyro) w.put(f);
    return w.d;
}
// A record of another known type (not used by the reader): 0x0C, 0x0E or 0x20.
inline Bytes other_record(std::uint16_t type) {
    const std::size_t len = type == 0x0C ? 14 : type == 0x0E ? 16 : 34;
    Bytes b = LE{}.put(type).d;
    b.resize(len, 0);
    return b;
}

inline std::string calibration(std::string_view k = "[ 960., 0., 960., 0., 960., 960., 0., 0., 1. ]",
                               std::string_view d = "[ 0.1, -0.05, 0.002, -0.0001 ]") {
    return std::string("%YAML:1.0\n---\nCamModel_V2_Set:\n  CAM_0:\n    K: !!opencv-matrix\n      rows: 3\n      cols: 3\n"
                       "      dt: d\n      data: ") + std::string(k) + "\n    DistortionCoeffs: " + std::string(d) +
           "\n  CAM_1:\n    K: !!opencv-matrix\n      rows: 3\n      cols: 3\n      dt: d\n      data: [ 1, 0, 0, 0, 1, 0, 0, 0, 1 ]\n";
}

// ftyp, then moov/udta holding the camera's boxes, then an mdat.
inline Bytes vuze_file(const Bytes& udta) {
    return cat({mp4::testing::ftyp(), box("moov", cat({mp4::testing::mvhd(), box("udta", udta)})), box("mdat", Bytes(32, 0))});
}

}  // namespace korvel::vuze::testing
