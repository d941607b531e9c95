#pragma once
// R3D segments built in code: 4096-byte aligned blocks, metadata items, IMU records.

#include "../mp4/mp4_fixture.hpp"

#include <bit>

namespace korvel::red::testing {

using mp4::testing::Bytes;
using mp4::testing::cat;
using mp4::testing::W;

inline Bytes item(std::uint8_t type, std::uint8_t key, const Bytes& values) {
    return W{}.u16(std::uint16_t(4 + values.size())).u8(type).u8(key).bytes(values).d;
}
inline Bytes text_item(std::uint8_t key, std::string_view s) { return item(0x10, key, Bytes(s.begin(), s.end())); }
inline Bytes f32_item(std::uint8_t key, std::initializer_list<float> v) {
    W w;
    for (float f : v) w.u32(std::bit_cast<std::uint32_t>(f));
    return item(0x20, key, w.d);
}

// A block: size, type, `body` (from offset 8), padded with zeros to a multiple of 4096.
inline Bytes block(std::string_view type, const Bytes& body, std::optional<std::uint32_t> size = {}) {
    Bytes b = W{}.u32(size.value_or(std::uint32_t(8 + body.size()))).str(type).bytes(body).d;
    b.resize((b.size() + 4095) / 4096 * 4096, 0);
    return b;
}

// The clip header: the rdi/rdx record count at 0x40 (one record of 0x18 bytes at 0x44), whose
// last 16 bytes are the first marker, then the length of the item run and the run at 0x5E.
inline Bytes red2(const Bytes& items) {
    Bytes body(0x40 - 8, 0);
    std::memcpy(body.data(), "\x05\x10R2", 4);
    const Bytes marker = {'r', 'd', 'x', 2, 0, 0, 0, 0, 0, 0, 0, 1, 'R', 'E', 'D', ' '};
    body = cat({body, Bytes{1, 0, 0, 1}, Bytes(8, 0), marker, W{}.u16(std::uint16_t(items.size())).d, items});
    return block("RED2", body);
}

// A per-frame metadata block: the item run's length at block offset 94, the run at 96.
inline Bytes rdi(const Bytes& items) {
    Bytes body(94 - 8, 0);
    body = cat({body, W{}.u16(std::uint16_t(items.size())).d, items});
    body.resize(4096 - 8 + 16, 0);
    return block("RDI\x01", body);
}

// A text or IMU block: its payload from block offset 4096 to the block size.
inline Bytes rdx(char kind, const Bytes& payload) {
    Bytes body(4096 - 8, 0);
    return block(kind == 1 ? std::string_view("RDX\x01", 4) : std::string_view("RDX\x02", 4), cat({body, payload}));
}

inline Bytes imu(std::uint64_t us, std::array<std::int16_t, 6> v) {
    W w;
    w.u64(us);
    for (auto x : v) w.u16(std::uint16_t(x));
    return w.d;
}

}  // namespace korvel::red::testing
