#pragma once
// Blackmagic RAW-like QuickTime files built in code: a clip metadata box (keys and typed items),
// a video track whose frames start with a "bmdf" block, and metadata tracks of motion records.

#include "../mp4/mp4_fixture.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace korvel::blackmagic::testing {

using mp4::testing::box;
using mp4::testing::Bytes;
using mp4::testing::cat;
using mp4::testing::TrackLayout;
using mp4::testing::W;

struct Item {
    std::string key;
    std::uint32_t type;  // QuickTime well-known data type
    Bytes value;
};

inline Bytes be_f32(float f) { return W{}.u32(std::bit_cast<std::uint32_t>(f)).d; }
inline Bytes be_f64(double f) { return W{}.u64(std::bit_cast<std::uint64_t>(f)).d; }
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The QuickTime metadata box: "hdlr", "keys" with every item's key (in order), "ilst".
inline Bytes meta_box(const std::vector<Item>& items) {
    W keys;
    keys.u32(0).u32(std::uint32_t(items.size()));
    for (const Item& i : items) keys.u32(std::uint32_t(8 + i.key.size())).str("mdta").str(i.key);
    W list;
    for (std::size_t n = 0; n < items.size(); ++n) {
        const Bytes data = W{}.u32(items[n].type).u32(0).bytes(items[n].value).d;
        list.u32(std::uint32_t(8 + 8 + data.size())).u32(std::uint32_t(n + 1)).bytes(box("data", data));
    }
    const Bytes hdlr = mp4::testing::fbox("hdlr", 0, W{}.u32(0).str("mdta").zeros(12).u8(0).d);
    return box("meta", cat({hdlr, box("keys", keys.d), box("ilst", list.d)}));
}

// A "bmdf" block of (tag, data) records.
inline Bytes bmdf(const std::vector<std::pair<std::string, Bytes>>& records) {
    W w;
    for (const auto& [tag, data] : records) w.u32(std::uint32_t(8 + data.size())).str(tag).bytes(data);
    return box("bmdf", w.d);
}

// One motion record: four bytes, the kind, x, y, z as little-endian floats.
inline Bytes motion(std::string_view kind, float x, float y, float z) {
    Bytes out = W{}.u32(20).str(kind).d;
    for (float f : {x, y, z}) {
        auto bits = std::bit_cast<std::uint32_t>(f);
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(bits >> (8 * i)));
    }
    return out;
}

inline TrackLayout video_track(std::size_t frames, std::uint32_t delta = 1000, std::uint32_t timescale = 25000) {
    TrackLayout t = mp4::testing::timed_track("vide", "Blackmagic RAW", "brxq", frames, delta, timescale);
    t.width = 4096u << 16;
    t.height = 2160u << 16;
    return t;
}

inline TrackLayout motion_track(std::size_t samples, std::uint32_t delta = 1, std::uint32_t timescale = 1000) {
    return mp4::testing::timed_track("meta", "Motion", "mebx", samples, delta, timescale);
}

// ftyp "qt  ", moov (mvhd, the metadata box, the tracks), one mdat holding every track's samples,
// each track's in one chunk in track order.
inline Bytes clip(const Bytes& meta, std::vector<std::pair<TrackLayout, std::vector<Bytes>>> tracks) {
    const auto build_moov = [&] {
        Bytes inner = cat({mp4::testing::mvhd(), meta});
        for (auto& [t, s] : tracks) inner = cat({inner, mp4::testing::trak(t)});
        return box("moov", inner);
    };
    const Bytes ftyp = box("ftyp", W{}.str("qt  ").u32(0).str("qt  ").d);
    for (auto& [t, s] : tracks) {
        t.sizes = std::vector<std::uint32_t>{};
        for (const Bytes& b : s) t.sizes->push_back(std::uint32_t(b.size()));
        t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, std::uint32_t(s.size()), 1}};
        t.chunks = std::vector<std::uint64_t>{0};
    }
    std::uint64_t at = ftyp.size() + build_moov().size() + 8;
    Bytes data;
    for (auto& [t, s] : tracks) {
        t.chunks = std::vector<std::uint64_t>{at};
        for (const Bytes& b : s) {
            data.insert(data.end(), b.begin(), b.end());
            at += b.size();
        }
    }
    return cat({ftyp, build_moov(), box("mdat", data)});
}

}  // namespace korvel::blackmagic::testing
