#pragma once
// Sony test fixtures built in code: RTMD item streams, frame samples with their 28-byte header,
// Sony MP4 files from the MP4 test builder and MXF KLV packets.

#include "../mp4/mp4_fixture.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::sony::testing {

using mp4::testing::Bytes;
using mp4::testing::W;

inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (hi < 0) hi = v;
        else out.push_back(std::uint8_t(hi << 4 | v)), hi = -1;
    }
    return out;
}

// One RTMD item: local tag, u16 length, value.
inline Bytes item(std::uint16_t tag, const Bytes& value) {
    return W{}.u16(tag).u16(std::uint16_t(value.size())).bytes(value).d;
}

inline Bytes items(std::initializer_list<Bytes> parts) { return mp4::testing::cat(parts); }

// A metadata-track sample: the 28-byte header (00 1C first), then the stream.
inline Bytes rtmd_sample(const Bytes& stream) { return W{}.u16(0x001C).zeros(26).bytes(stream).d; }

// The gyroscope or accelerometer block: count, entry size 6, the vectors.
inline Bytes imu_block(const std::vector<std::array<std::int16_t, 3>>& v, std::uint32_t entry = 6) {
    W w;
    w.u32(std::uint32_t(v.size())).u32(entry);
    for (auto& e : v) w.u16(std::uint16_t(e[0])).u16(std::uint16_t(e[1])).u16(std::uint16_t(e[2]));
    return w.d;
}

// The XML that Sony cameras put in the file and the probe looks for.
inline std::string sony_xml(std::string_view model) {
    return std::string("<?xml version=\"1.0\"?><NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"") +
           std::string(model) + "\" serialNo=\"1\"/></NonRealTimeMeta>";
}

// A Sony MP4: a video track, then the metadata track (sample entry "rtmd") with `samples`, each
// `delta` ticks of `timescale` long, and the XML in a top-level "uuid"-free box ("meta" is read by
// nobody, so a "free" box holds it as the cameras' XML box does for the probe).
inline Bytes sony_mp4(const std::vector<Bytes>& samples, std::uint32_t timescale = 30000, std::uint32_t delta = 1001,
                      std::string_view model = "ILCE-7SM3") {
    mp4::testing::TrackLayout video;
    video.handler = "vide";
    video.name = "Video";
    video.sample_entry = "jpeg";
    video.width = 1920u << 16;
    video.height = 1080u << 16;
    video.stts = {{1, 1000}};
    video.sizes = std::vector<std::uint32_t>{16};
    video.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 1, 1}};
    video.chunks = std::vector<std::uint64_t>{0};
    mp4::testing::TrackLayout meta;
    meta.handler = "meta";
    meta.name = "Timed Metadata";
    meta.sample_entry = "rtmd";
    meta.timescale = timescale;
    meta.duration = std::uint64_t(delta) * samples.size();
    meta.stts = {{std::uint32_t(samples.size()), delta}};
    const std::string xml = sony_xml(model);
    return mp4::testing::file_with_samples({video, meta}, 1, samples,
                                           mp4::testing::box("free", Bytes(xml.begin(), xml.end())));
}

// ---- MXF ---------------------------------------------------------------------------------------

inline const Bytes kCdci = hex("06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 28 00");
inline const Bytes kAnc = hex("06 0E 2B 34 01 02 01 01 0D 01 03 01 17 01 02 01");
inline const Bytes kFill = hex("06 0E 2B 34 01 01 01 02 03 01 02 10 01 00 00 00");

// A KLV triplet with a 4-byte BER length (0x83 and three bytes).
inline Bytes klv(const Bytes& key, const Bytes& value) {
    W w;
    w.bytes(key).u8(0x83).u8(std::uint8_t(value.size() >> 16)).u8(std::uint8_t(value.size() >> 8)).u8(std::uint8_t(value.size()));
    return w.bytes(value).d;
}

// An ANC element with one 43 05 packet carrying `rtmd` (sample count = the packet's bytes, the
// array padded to 4-byte elements).
inline Bytes anc_element(const Bytes& rtmd) {
    const Bytes payload = W{}.u8(0x43).u8(0x05).u8(0).u8(0).bytes(rtmd).d;
    const std::uint32_t elements = std::uint32_t((payload.size() + 3) / 4);
    W w;
    w.u16(1).u16(9).u8(1).u8(4).u16(std::uint16_t(payload.size())).u32(elements).u32(4).bytes(payload);
    w.zeros(elements * 4 - payload.size());
    return w.d;
}

// A picture descriptor local set holding the sample rate num/den.
inline Bytes descriptor_rate(std::uint32_t num, std::uint32_t den) {
    return W{}.u16(0x3001).u16(8).u32(num).u32(den).d;
}

}  // namespace korvel::sony::testing
