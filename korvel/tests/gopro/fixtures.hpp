#pragma once
// Small builders for GoPro test data: GPMF items and a minimal MP4 file with a video track and a
// "GoPro MET" metadata track (its boxes from the MP4 tests' writer), so each test shows the bytes
// that matter.

#include "../mp4/mp4_fixture.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace gpmf_fixture {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
inline void put64(Bytes& b, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
inline void put_text(Bytes& b, std::string_view s) {
    for (char c : s) b.push_back(std::uint8_t(c));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes be16s(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) put16(b, std::uint16_t(std::int16_t(v)));
    return b;
}
inline Bytes be32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put32(b, v);
    return b;
}
inline Bytes f32s(std::initializer_list<float> values) {
    Bytes b;
    for (float f : values) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(b, u);
    }
    return b;
}

// One item with its header and padding to a multiple of four.
inline Bytes klv(std::string_view key, char type, std::uint8_t size, std::uint16_t repeat, const Bytes& payload) {
    Bytes b;
    put_text(b, key.substr(0, 4));
    b.push_back(std::uint8_t(type));
    b.push_back(size);
    put16(b, repeat);
    append(b, payload);
    while (b.size() % 4) b.push_back(0);
    return b;
}
// A text item (type c, struct size 1).
inline Bytes text_item(std::string_view key, std::string_view text) {
    Bytes p(text.begin(), text.end());
    return klv(key, 'c', 1, std::uint16_t(p.size()), p);
}
// A container (type 0) around already built items.
inline Bytes nest(std::string_view key, const Bytes& children) {
    Bytes b;
    put_text(b, key.substr(0, 4));
    b.push_back(0);
    b.push_back(1);
    put16(b, std::uint16_t(children.size()));
    append(b, children);
    return b;
}
template <typename... Parts>
Bytes cat(const Parts&... parts) {
    Bytes b;
    (append(b, parts), ...);
    return b;
}

// ---- MP4 ----

using korvel::mp4::testing::box;

struct TrackSpec {
    std::string handler = "meta";
    std::string handler_name = "GoPro MET";
    std::uint32_t timescale = 1000;
    std::vector<std::uint32_t> deltas;  // one per sample
    std::vector<Bytes> samples;
};

struct Mp4Spec {
    std::vector<TrackSpec> tracks;
    Bytes moov_extra;   // boxes appended inside moov (a udta with SETT, say)
    Bytes file_extra;   // bytes appended after moov
    std::size_t mdat_padding = 0;  // zero bytes after the samples, to make a large file
};

// ftyp, mdat with every track's samples (one chunk per track), then moov.
inline Bytes build_mp4(const Mp4Spec& spec) {
    namespace m = korvel::mp4::testing;
    Bytes out = m::ftyp();
    Bytes mdat_payload;
    std::vector<std::uint64_t> chunk_offsets;
    const std::uint64_t mdat_data_start = out.size() + 8;
    for (const auto& t : spec.tracks) {
        chunk_offsets.push_back(mdat_data_start + mdat_payload.size());
        for (const auto& s : t.samples) append(mdat_payload, s);
    }
    mdat_payload.resize(mdat_payload.size() + spec.mdat_padding, 0);
    append(out, box("mdat", mdat_payload));

    Bytes moov = m::mvhd(1000, 0);
    for (std::size_t i = 0; i < spec.tracks.size(); ++i) {
        const TrackSpec& t = spec.tracks[i];
        m::TrackLayout layout;
        layout.handler = t.handler;
        layout.name = t.handler_name;  // a counted name, as GoPro cameras write it
        layout.timescale = t.timescale;
        layout.duration = 0;
        layout.stts.clear();
        for (auto d : t.deltas) {
            layout.duration += d;
            layout.stts.emplace_back(1, d);
        }
        layout.sizes.emplace();
        for (const auto& s : t.samples) layout.sizes->push_back(std::uint32_t(s.size()));
        layout.stsc = {{{1, std::uint32_t(t.samples.size()), 1}}};
        layout.chunks = {chunk_offsets[i]};
        layout.sample_entry = t.handler == "vide" ? "avc1" : "gpmd";
        append(moov, m::trak(layout));
    }
    append(moov, spec.moov_extra);
    append(out, box("moov", moov));
    append(out, spec.file_extra);
    return out;
}

// A DEVC sample with one gyroscope stream of `n` readings.
inline Bytes devc_sample(std::uint64_t stmp_us, int n, int first_value = 0) {
    Bytes readings;
    for (int i = 0; i < n; ++i) append(readings, be16s({first_value + i, 2 * (first_value + i), -(first_value + i)}));
    Bytes stmp;
    put64(stmp, stmp_us);
    const Bytes strm = nest("STRM", cat(klv("STMP", 'J', 8, 1, stmp), klv("SCAL", 's', 2, 1, be16s({10})),
                                        text_item("SIUN", "rad/s"), klv("GYRO", 's', 6, std::uint16_t(n), readings)));
    return nest("DEVC", cat(text_item("DVNM", "Test cam"), strm));
}

}  // namespace gpmf_fixture
