// Hostile bytes through the Cooke /i binary stream parser.

#include "korvel/cooke/bin.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto records = korvel::cooke::parse_cooke_binary(std::span<const std::uint8_t>(data, size)))
        for (const auto& r : *records) (void)korvel::write_json_compact(r);
    // The first byte picks a start offset of 0 to 7, so 13 gives 5; inputs under four bytes start
    // at 0, which also keeps empty data unread.
    std::size_t pos = size > 3 ? data[0] % 8 : 0;
    (void)korvel::cooke::parse_cooke_lens_general(std::span<const std::uint8_t>(data, size), pos);
    return 0;
}
