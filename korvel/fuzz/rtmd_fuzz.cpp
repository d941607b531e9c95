// Hostile bytes through the RTMD walk with every value decoded and formatted, the post-processing
// (the Cooke join) and the MXF element readers.

#include "korvel/sony/mxf.hpp"
#include "korvel/sony/rtmd.hpp"
#include "korvel/sony/sony.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto map = sony::parse_rtmd(bytes)) {
        std::vector<SampleInfo> samples{SampleInfo{std::move(*map), 0, 0, 0.0, 0.0}};
        std::optional<double> readout;
        sony::post_process_samples(samples, readout);
        for (auto& [group, tags] : *samples[0].tag_map)
            for (auto& [key, tag] : tags) (void)tag.value.debug_text();
    }
    (void)sony::read_mxf_local_set(bytes);
    if (auto payload = sony::read_mxf_anc_payload(bytes)) (void)sony::parse_rtmd(*payload);
    return 0;
}
