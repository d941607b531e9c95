// Hostile bytes through the SenseFlow reader: header, metadata JSON and packet walk.

#include "korvel/senseflow/senseflow.hpp"
#include "korvel/util/json.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stream gets its own copy of the input.
    MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    auto samples = senseflow::binary::parse(stream);
    // A rejected input is an ordinary outcome. On success every value is formatted, since values
    // are decoded on first use.
    if (samples)
        for (auto& s : *samples)
            for (auto& [group, tags] : *s.tag_map)
                for (auto& [key, tag] : tags) (void)tag.value.formatted_value();
    return 0;
}
