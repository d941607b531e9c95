/*
 * Puts together protobuf parts and whole MP4 files in memory for the DJI tests, then runs the
 * parser on them. The Pb helpers make the message parts, djmd_file stores encoded samples in a
 * metadata track, and read_djmd parses the finished bytes with the caller's state.
 */
#pragma once
// DJI recordings built in code: a video track and a "DJI meta" track of djmd samples.

#include "../mp4/mp4_fixture.hpp"
#include "pb_writer.hpp"

#include "korvel/dji/dji.hpp"
#include "korvel/util/memory_stream.hpp"

#include <string>
#include <vector>

namespace korvel::dji::testing {

// The defaults give 60000 / 1001, about 59.94 samples per second. Both tracks use the same timing.
struct DjmdLayout {
    bool video = true;
    std::uint32_t width = 1920, height = 1080;
    std::uint32_t timescale = 60000;
    std::uint32_t sample_duration = 1001;
};

inline Bytes djmd_file(const std::vector<Bytes>& samples, const DjmdLayout& layout = {}) {
    using namespace korvel::mp4::testing;
    std::vector<TrackLayout> tracks;
    const auto n = std::uint32_t(samples.size());
    if (layout.video) {
        TrackLayout v;
        v.handler = "vide";
        v.name = "VideoHandler";
        v.sample_entry = "mp4v";
        // Track sizes are 16.16 fixed point, so the whole pixels go into the upper 16 bits.
        v.width = layout.width << 16;
        v.height = layout.height << 16;
        v.timescale = layout.timescale;
        v.duration = std::uint64_t(n) * layout.sample_duration;
        // The video track has just one 8-byte sample, though its duration covers all n metadata
        // samples.
        v.stts = {{1, layout.sample_duration}};
        v.sizes = std::vector<std::uint32_t>{8};
        v.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 1, 1}};
        v.chunks = std::vector<std::uint64_t>{0};
        tracks.push_back(v);
    }
    TrackLayout m;
    m.handler = "meta";
    m.name = "DJI meta";
    m.sample_entry = "djmd";
    m.timescale = layout.timescale;
    m.duration = std::uint64_t(n) * layout.sample_duration;
    m.stts = {{n, layout.sample_duration}};
    tracks.push_back(m);
    // The samples belong to the last track, so the metadata track must be added last: index 1 with
    // video, 0 without.
    return file_with_samples(tracks, tracks.size() - 1, samples);
}

// A clip part: the product name, the readout time (ns), the focal length, the coefficients and
// the sensor frame rate.
inline Pb clip_part(std::string_view product, std::uint64_t readout_ns, float focal, std::initializer_list<float> coeffs,
                    float sensor_fps) {
    Pb clip;
    clip.msg(1, Pb{}.str(1, "dvtm_wm169.proto").str(10, product));
    clip.msg(3, Pb{}.packed_f32(1, coeffs));
    clip.msg(4, Pb{}.varint(1, readout_ns));
    clip.msg(8, Pb{}.f32(1, focal));
    clip.msg(11, Pb{}.f32(1, sensor_fps));
    return clip;
}

inline Pb stream_part(float framerate) { return Pb{}.msg(3, Pb{}.varint(1, 1920).varint(2, 1080).f32(3, framerate)); }

inline IoResult<std::vector<SampleInfo>> read_djmd(const Bytes& file, DjiState& state, const CancelFlag& cancel = {}) {
    MemoryStream stream(file);
    return parse(state, stream, file.size(), {}, cancel);
}

}  // namespace korvel::dji::testing
