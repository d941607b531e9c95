#pragma once
// Small files built to make a reader decode far more than they hold: MP4 files whose many tracks
// all point at one payload, and blackbox logs whose fields take no bytes. Built at test time; the
// fuzz seed writer uses them too.

#include "../blackbox/log_builder.hpp"
#include "../blackmagic/fixtures.hpp"
#include "../camm/fixtures.hpp"
#include "../mp4/mp4_fixture.hpp"

#include <string>

namespace korvel::hostile {

using mp4::testing::box;
using mp4::testing::Bytes;
using mp4::testing::cat;
using mp4::testing::TrackLayout;
using mp4::testing::W;

// ftyp (brand `brand`), moov (mvhd, `moov_extra`, `tracks` copies of `track`), mdat(`payload`).
// Every copy's table is one sample size for all and one chunk at the payload's first byte, so
// each track alone covers the payload once and stays within the file.
inline Bytes aliased_tracks(TrackLayout track, std::size_t tracks, std::uint32_t sample_size, const Bytes& payload,
                            std::string_view brand = "isom", const Bytes& moov_extra = {}) {
    const auto count = static_cast<std::uint32_t>(payload.size() / sample_size);
    track.stts = {{count, 1}};
    track.duration = count;
    track.sizes.reset();
    track.constant_size = sample_size;
    track.constant_count = count;
    track.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, count, 1}};
    track.chunks = std::vector<std::uint64_t>{0};
    const Bytes ftyp = box("ftyp", W{}.str(brand).u32(0x200).str(brand).d);
    const auto build_moov = [&] {
        Bytes inner = cat({mp4::testing::mvhd(), moov_extra});
        const Bytes one = mp4::testing::trak(track);
        inner.reserve(inner.size() + one.size() * tracks);
        for (std::size_t i = 0; i < tracks; ++i) inner.insert(inner.end(), one.begin(), one.end());
        return box("moov", inner);
    };
    const std::size_t head = ftyp.size() + build_moov().size() + 8;  // the chunk offset keeps its width
    track.chunks = std::vector<std::uint64_t>{head};
    return cat({ftyp, build_moov(), box("mdat", payload)});
}

inline Bytes repeated(const Bytes& record, std::size_t bytes) {
    Bytes out;
    out.reserve(bytes + record.size());
    while (out.size() + record.size() <= bytes) out.insert(out.end(), record.begin(), record.end());
    return out;
}

// CAMM: `tracks` "camm" tracks over `payload_bytes` of 16-byte gyroscope packets.
inline Bytes camm_tracks(std::size_t tracks, std::size_t payload_bytes) {
    return aliased_tracks(camm::testing::camm_track(1), tracks, 16,
                          repeated(camm::testing::vec3(2, 0.1f, 0.2f, 0.3f), payload_bytes));
}

// Blackmagic RAW: `tracks` motion tracks over `payload_bytes` of 20-byte gyroscope records.
inline Bytes braw_tracks(std::size_t tracks, std::size_t payload_bytes) {
    using namespace blackmagic::testing;
    const Bytes meta = meta_box({{"manufacturer", 1, text("Blackmagic Design")}, {"braw_codec_bitrate", 77, W{}.u32(1).d},
                                 {"camera_type", 1, text("Blackmagic Pocket Cinema Camera 4K")}});
    return aliased_tracks(motion_track(1), tracks, 20, repeated(motion("mogy", 1, 2, 3), payload_bytes), "qt  ", meta);
}

// Film it: `tracks` "meta" tracks over `payload_bytes` of 12-byte samples (three big-endian floats).
inline Bytes film_it_tracks(std::size_t tracks, std::size_t payload_bytes) {
    TrackLayout t;
    t.handler = "meta";
    t.name = "";
    t.sample_entry = "mett";
    // The app's marker, which the telemetry input recognises the recording by.
    const Bytes marker = box("udta", W{}.str(std::string_view("\0\0\0\x20mettapplication/gyro\0", 26)).d);
    return aliased_tracks(t, tracks, 12, repeated(W{}.u32(0x3F800000).u32(0x40000000).u32(0x40400000).d, payload_bytes),
                          "isom", marker);
}

// A blackbox log whose `fields` main fields (loopIteration and time among them) take no bytes:
// every main frame is its marker byte alone. With `increment`, one I frame opens the log and the
// P frames after it advance iteration and time by the increment predictor; otherwise every frame
// is an I frame of zeros.
inline Bytes blackbox_null_fields(std::size_t fields, std::size_t frames, bool increment) {
    std::string names = "loopIteration,time", zeros = "0,0", nulls = "9,9";
    for (std::size_t i = 2; i < fields; ++i) {
        names += ",f" + std::to_string(i);
        zeros += ",0";
        nulls += ",9";
    }
    std::string p_predictor = increment ? "6,6" : "0,0";
    for (std::size_t i = 2; i < fields; ++i) p_predictor += increment ? ",1" : ",0";
    blackbox::testing::LogBuilder log;
    log.start().fields('I', names, zeros, zeros, nulls).fields('P', "", "", p_predictor, nulls);
    log.marker('I');
    log.bytes.resize(log.bytes.size() + frames - 1, static_cast<std::uint8_t>(increment ? 'P' : 'I'));
    return log.bytes;
}

}  // namespace korvel::hostile
