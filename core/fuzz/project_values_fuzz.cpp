// Hostile bytes through the project decoders: the older binary records must write back to the
// bytes they were read from, and every text form (basE91, the whole project check) must never
// crash or hang.

#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/core/project/motion_lookup.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix::core::project;
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto list = decode_legacy_imu_list(bytes)) {
        const auto again = encode_legacy_imu_list(*list);
        if (!std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
    }
    (void)decode_legacy_quaternion_map(bytes);
    (void)decode_legacy_vector_map(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)decode_compressed_value(text);
    (void)inflate_zlib(bytes, 1 << 20);
    (void)project_has_motion_data(text);
    return 0;
}
