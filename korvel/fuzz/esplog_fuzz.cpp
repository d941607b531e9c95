// Hostile bytes through the ESP logger's reader and its block decoder.

#include "korvel/esplog/esplog.hpp"
#include "korvel/util/memory_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    MemoryStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    (void)esplog::parse(s, nullptr, nullptr);
    // A block at the start, as many samples as the first byte says.
    std::vector<esplog::Triple> out(size > 0 ? data[0] : 0);
    (void)esplog::decompress_esplog({}, bytes.first(std::min<std::size_t>(size, 8000)), out);
    return 0;
}
