#pragma once
// The encoded forms in which a project file keeps motion data inside JSON string values: basE91
// text of a zlib stream of either the CBOR form of a `FileMetadata` (the current `file_metadata`
// value) or one of the older little-endian binary records. Also the older plain-JSON quaternion
// object. All functions are pure, share nothing and may run on any thread; every failure is a
// value, which project loading treats as missing data.

#include <vantorix/core/motion/file_metadata.hpp>
#include <vantorix/core/motion/types.hpp>

#include <korvel/imu/imu_data.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::core::project {

// basE91 with the published alphabet. Decoding skips every character outside the alphabet and
// cannot fail.
std::string base91_encode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> base91_decode(std::string_view text);

// The most a zlib stream of `compressed_size` bytes may inflate to (and be built into) here:
// kCompressedBudgetFactor times its size plus the readers' decode-budget floor. Recorded motion
// data compresses far less than that; a stream that would exceed it is a decompression bomb and
// is refused as a whole. The factor leaves room for records whose repeated keys zlib packs 10 to
// 20 times and whose JSON values take tens of bytes per byte decoded.
inline constexpr std::uint64_t kCompressedBudgetFactor = 256;
std::uint64_t inflate_limit(std::uint64_t compressed_size);

// The bytes of one zlib stream. Bytes after the stream's end are not read; a stream cut short gives
// what it inflated up to the cut. None for a rejected stream (bad header, bad data, bad Adler-32)
// or one whose output would pass `limit`.
std::optional<std::vector<std::uint8_t>> inflate_zlib(std::span<const std::uint8_t> compressed, std::uint64_t limit);
// One zlib stream of `bytes` at the best compression (level 9, as project files are written);
// empty when zlib fails.
std::vector<std::uint8_t> deflate_zlib(std::span<const std::uint8_t> bytes);

// basE91-decodes, then inflates within `inflate_limit`. None for the empty text or a stream that
// does not inflate.
std::optional<std::vector<std::uint8_t>> decompress_base91_zlib(std::string_view text);
// The reverse: zlib, then basE91.
std::string compress_base91_zlib(std::span<const std::uint8_t> bytes);

// Why an encoded value did not decode; no caller shows it.
struct DecodeError {
    std::string message;
    // The value inflates or decodes to more than its size allows: a bomb, not damage.
    bool too_large = false;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};
template <typename T>
using Decoded = std::expected<T, DecodeError>;

// The `file_metadata` value: basE91 of zlib of the CBOR map of a `FileMetadata`.
Decoded<FileMetadata> decode_compressed_value(std::string_view text);
// Writes the `file_metadata` value of a record.
std::string encode_compressed_value(const FileMetadata& metadata);

// The older binary records: a u64 count, then that many entries. The count is checked against the
// bytes that exist before anything is reserved; a record cut short or a presence tag other than 0
// or 1 fails; bytes after the last entry are ignored. Map values are kept exactly as stored; of two
// entries with one key the later wins.
Decoded<std::vector<korvel::IMUData>> decode_legacy_imu_list(std::span<const std::uint8_t> bytes);
Decoded<QuatMap> decode_legacy_quaternion_map(std::span<const std::uint8_t> bytes);
Decoded<TimestampMap<Vec3>> decode_legacy_vector_map(std::span<const std::uint8_t> bytes);

// The writers of those records (the inverse of the readers), for tools and tests.
std::vector<std::uint8_t> encode_legacy_imu_list(std::span<const korvel::IMUData> samples);
std::vector<std::uint8_t> encode_legacy_quaternion_map(const QuatMap& map);

// A member name of the timestamp-keyed objects: a signed 64-bit decimal integer, optionally led by
// one "+" (not before "-"); none for anything else, out-of-range values included.
std::optional<std::int64_t> parse_timestamp_key(std::string_view name);

// The older plain `quaternions` object: members "timestamp in µs" -> [x, y, z, w]. A member whose
// name is not a signed 64-bit decimal integer, whose value is not an array of exactly four numbers
// (other elements ignored), or whose four numbers have no length (all zero, or not finite) is
// skipped; the others are scaled to unit length. A later member with the same number wins. None
// when no member was accepted or the value is not an object.
std::optional<QuatMap> parse_quaternion_map(const nlohmann::ordered_json& object);

}  // namespace vantorix::core::project
