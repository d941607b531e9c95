// The cinema readers' byte decoders under hostile input: the Blackmagic RAW clip metadata window
// and per-frame block.

#include "korvel/blackmagic/blackmagic.hpp"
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
    return 0;
}
