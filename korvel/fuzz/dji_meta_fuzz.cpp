// Hostile bytes as one DJI metadata sample: the decode, and the clip part's JSON form.

#include "korvel/dji/dji.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<korvel::protobuf::Error> skipped;
    auto meta = korvel::dji::decode_product_meta({data, size}, &skipped);
    for (const auto& e : skipped) (void)e.message();
    if (!meta) {
        (void)meta.error().message();
        return 0;
    }
    if (meta->clip_meta) (void)korvel::dji::format_json_tag(korvel::dji::clip_meta_to_json(*meta->clip_meta));
    return 0;
}
