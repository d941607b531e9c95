// The cinema readers' byte decoders under hostile input: the Blackmagic RAW clip metadata window
// and per-frame block, the RED metadata items and side-car fields.

#include "korvel/blackmagic/blackmagic.hpp"
#include "korvel/red/red.hpp"
#include "korvel/util/json.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::optional<double> readout;
    if (auto meta = blackmagic::read_braw_metadata_window(readout, bytes)) (void)write_json_compact(*meta);
    if (auto frame = blackmagic::map_braw_metadata(bytes)) (void)write_json_compact(*frame);
    red::RedReader reader;
    GroupedTagMap tags;
    if (red::parse_red_metadata(reader, bytes, tags))
        for (auto& [group, map] : tags)
            for (auto& [key, tag] : map) (void)tag.value.formatted_value();
    (void)red::parse_rmd_text(bytes);
    return 0;
}
