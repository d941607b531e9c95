#pragma once
// Insta360 files built in code: a small MP4 followed by a record trailer (records, an optional
// index record, the 72-byte tail with the signature).

#include "../dji/pb_writer.hpp"
#include "../mp4/mp4_fixture.hpp"

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvel::insta360::testing {

using Bytes = std::vector<std::uint8_t>;

struct Record {
    std::uint8_t id;
    std::uint8_t format;
    Bytes data;
};

inline void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void le64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void lef64(Bytes& b, double v) { le64(b, std::bit_cast<std::uint64_t>(v)); }
inline void le16(Bytes& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// `records` in file order; with `index`, an index record (id 0) of them is appended last.
inline Bytes insta360_file(const std::vector<Record>& records, bool index = true, const Bytes& head = {}) {
    using namespace korvel::mp4::testing;
    Bytes file = head.empty() ? cat({ftyp(), moov({}), box("mdat", Bytes(64, 0x11))}) : head;
    const std::size_t trailer_start = file.size();
    Bytes entries;
    for (const Record& r : records) {
        const auto offset = std::uint32_t(file.size() - trailer_start);
        file.insert(file.end(), r.data.begin(), r.data.end());
        file.push_back(r.format);
        file.push_back(r.id);
        le32(file, std::uint32_t(r.data.size()));
        entries.push_back(r.id);
        entries.push_back(r.format);
        le32(entries, std::uint32_t(r.data.size()));
        le32(entries, offset);
    }
    if (index) {
        file.insert(file.end(), entries.begin(), entries.end());
        file.push_back(0);
        file.push_back(0);
        le32(file, std::uint32_t(entries.size()));
    }
    Bytes tail(32, 0);
    le32(tail, std::uint32_t(file.size() + 72 - trailer_start));
    le32(tail, 0);
    for (char ch : std::string_view("8db42d694ccc4187" "90edff439fe026bf")) tail.push_back(std::uint8_t(ch));
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// IMU items in the raw layout: t (u64), accelerometer and gyroscope (3 + 3 u16).
inline Bytes raw_imu(const std::vector<std::pair<std::uint64_t, std::array<std::uint16_t, 6>>>& items) {
    Bytes b;
    for (auto& [t, v] : items) {
        le64(b, t);
        for (auto x : v) le16(b, x);
    }
    return b;
}
inline Bytes float_imu(const std::vector<std::pair<std::uint64_t, std::array<double, 6>>>& items) {
    Bytes b;
    for (auto& [t, v] : items) {
        le64(b, t);
        for (auto x : v) lef64(b, x);
    }
    return b;
}

}  // namespace korvel::insta360::testing
