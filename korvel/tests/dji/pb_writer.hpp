#pragma once
// A protobuf wire writer for the tests: messages spelled out field by field, so each test shows
// the bytes it feeds the decoder (including ones no encoder would write).

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace korvel::dji::testing {

using Bytes = std::vector<std::uint8_t>;

struct Pb {
    Bytes d;
    Pb& raw_varint(std::uint64_t v) {
        while (v >= 0x80) {
            d.push_back(std::uint8_t(v | 0x80));
            v >>= 7;
        }
        d.push_back(std::uint8_t(v));
        return *this;
    }
    Pb& key(std::uint64_t field, unsigned wire) { return raw_varint((field << 3) | wire); }
    Pb& varint(std::uint32_t field, std::uint64_t v) { return key(field, 0).raw_varint(v); }
    Pb& f32(std::uint32_t field, float v) {
        key(field, 5);
        const auto u = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(u >> (8 * i)));
        return *this;
    }
    Pb& len(std::uint32_t field, const Bytes& payload) {
        key(field, 2).raw_varint(payload.size());
        d.insert(d.end(), payload.begin(), payload.end());
        return *this;
    }
    Pb& msg(std::uint32_t field, const Pb& m) { return len(field, m.d); }
    Pb& str(std::uint32_t field, std::string_view s) { return len(field, Bytes(s.begin(), s.end())); }
    Pb& packed_f32(std::uint32_t field, std::initializer_list<float> vs) {
        Pb p;
        for (float v : vs) {
            const auto u = std::bit_cast<std::uint32_t>(v);
            for (int i = 0; i < 4; ++i) p.d.push_back(std::uint8_t(u >> (8 * i)));
        }
        return len(field, p.d);
    }
    Pb& bytes(const Bytes& b) {
        d.insert(d.end(), b.begin(), b.end());
        return *this;
    }
    operator const Bytes&() const { return d; }
    operator std::span<const std::uint8_t>() const { return d; }
};

// A `Quaternion` message.
inline Pb quat(float w, float x, float y, float z) { return Pb{}.f32(1, w).f32(2, x).f32(3, y).f32(4, z); }

// A `ProductMeta` with only a frame part: header timestamp, attitudes and their offset.
inline Pb frame_sample(std::uint64_t frame_timestamp, const std::vector<Pb>& attitudes, float offset = 0.0f) {
    Pb att;
    att.varint(1, 7);
    for (const Pb& q : attitudes) att.msg(3, q);
    att.f32(4, offset);
    return Pb{}.msg(3, Pb{}.msg(1, Pb{}.varint(1, 1).varint(2, frame_timestamp)).msg(3, Pb{}.msg(2, att)));
}

}  // namespace korvel::dji::testing
