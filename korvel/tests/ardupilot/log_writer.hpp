#pragma once
// Writes small DataFlash logs in code: FMT definitions and data messages of raw bodies.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace korvel::ardupilot::testing {

class DataFlashWriter {
public:
    // An FMT message defining `type`: total length, name (4), format (16), columns (64).
    DataFlashWriter& fmt(std::uint8_t type, std::uint8_t length, std::string_view name, std::string_view format,
                         std::string_view columns) {
        header(128);
        u8(type).u8(length);
        text(name, 4).text(format, 16).text(columns, 64);
        return *this;
    }
    DataFlashWriter& header(std::uint8_t type) { return u8(0xA3).u8(0x95).u8(type); }
    DataFlashWriter& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    template <typename T>
    DataFlashWriter& le(T v) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes.insert(bytes.end(), b, b + sizeof(T));
        return *this;
    }
    DataFlashWriter& text(std::string_view s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) bytes.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace korvel::ardupilot::testing
