// Hostile bytes through the WitMotion packet reader and its packet check; every tag value is
// formatted so lazy paths run too.

#include "korvel/util/memory_stream.hpp"
#include "korvel/witmotion/witmotion.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = witmotion::binary::parse(stream);
    if (samples)
        for (auto& s : *samples)
            for (auto& [group, tags] : *s.tag_map)
                for (auto& [key, tag] : tags) (void)tag.value.formatted_value();
    MemoryStream body(std::vector<std::uint8_t>(data, data + size));
    BufferedReader reader(body, 16);
    while (witmotion::binary::checksum(0x5551, reader).has_value()) {
    }
    return 0;
}
