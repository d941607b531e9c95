// Hostile bytes through the motion record's CBOR reader and the general CBOR decoder (JSON values
// and skipping); whatever reads must write again and read back to the same bytes.

#include <vantorix/core/cbor/reader.hpp>
#include <vantorix/core/motion/file_metadata.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto m = vantorix::core::FileMetadata::deserialize_cbor(bytes)) {
        const auto again = m->serialize_cbor();
        auto back = vantorix::core::FileMetadata::deserialize_cbor(again);
        if (!back || back->serialize_cbor() != again) std::abort();
    }
    {
        vantorix::core::cbor::Reader r(bytes);
        (void)r.read_json();
    }
    {
        vantorix::core::cbor::Reader r(bytes);
        (void)r.skip();
    }
    return 0;
}
