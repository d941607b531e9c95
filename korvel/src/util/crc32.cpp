#include "korvel/util/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace korvel {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    uLong c = crc;
    // zlib takes a uInt length; feed large buffers in pieces.
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
        c = ::crc32(c, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return static_cast<std::uint32_t>(c);
}

std::uint32_t crc32(std::string_view bytes) {
    return crc32_update(0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace korvel
