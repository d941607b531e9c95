// Hostile text through the Cooke /i YAML reader (the YAML conversion with its budgets, records,
// calibrations and sample timing).

#include "korvel/cooke/cooke.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    if (auto samples = korvel::cooke::parse(stream, nullptr))
        for (auto& s : *samples)
            for (auto& [group, tags] : *s.tag_map)
                for (auto& [key, tag] : tags) (void)tag.value.formatted_value();
    return 0;
}
