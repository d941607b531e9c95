#pragma once
// CAMM files built in code: little-endian packets in a "camm" metadata track of the MP4 test
// writer's files.

#include "../mp4/mp4_fixture.hpp"

#include <bit>
#include <cstring>

namespace korvel::camm::testing {

using mp4::testing::Bytes;

using mp4::testing::LE;

inline LE packet(std::uint16_t type) { return LE{}.put(std::uint16_t{0}).put(type); }
inline Bytes vec3(std::uint16_t type, float x, float y, float z) { return packet(type).f32(x).f32(y).f32(z).d; }
inline Bytes exposure(std::int32_t pixel_ns, std::int32_t skew_ns) { return packet(1).i32(pixel_ns).i32(skew_ns).d; }
inline Bytes gps(double lat, double lon, double alt) { return packet(5).f64(lat).f64(lon).f64(alt).d; }
inline Bytes gps_full(double time, std::int32_t fix, double lat, double lon, float alt) {
    return packet(6).f64(time).i32(fix).f64(lat).f64(lon).f32(alt).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).d;
}

// A metadata track whose sample description is "camm", `count` samples of `delta` ticks.
inline mp4::testing::TrackLayout camm_track(std::size_t count, std::uint32_t delta = 100,
                                            std::uint32_t timescale = 1000) {
    return mp4::testing::timed_track("meta", "CameraMetadataMotionHandler", "camm", count, delta, timescale);
}

// ftyp, moov with one "camm" track, mdat with the packets back to back.
inline Bytes camm_file(const std::vector<Bytes>& packets, std::uint32_t delta = 100, std::uint32_t timescale = 1000) {
    return mp4::testing::file_with_samples({camm_track(packets.size(), delta, timescale)}, 0, packets);
}

// One packet of every type 0-7, in type order, then one of the unknown type 9.
inline std::vector<Bytes> all_packet_types() {
    return {vec3(0, 0.5f, 0.25f, -0.125f),
            exposure(10'000'000, 30'000'000),
            vec3(2, 0.1f, -0.2f, 0.3f),
            vec3(3, 9.5f, 0.25f, -1.5f),
            vec3(4, 1.0f, 2.0f, 3.0f),
            gps(48.8583, 2.2945, 35.5),
            gps_full(1.7e9, 3, -33.8568, 151.2153, 12.25f),
            vec3(7, 20.5f, -4.25f, 40.0f),
            vec3(9, 0, 0, 0)};
}

}  // namespace korvel::camm::testing
