// Hostile bytes as an Insta360 extra-metadata record: the decode and its JSON form.

#include "korvel/insta360/extra_info.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::insta360::ExtraMetadata meta;
    auto r = korvel::insta360::decode_extra_metadata({data, size}, meta);
    if (!r) {
        (void)r.error().message();
        return 0;
    }
    (void)korvel::write_json_compact(korvel::insta360::extra_metadata_to_json(meta));
    return 0;
}
