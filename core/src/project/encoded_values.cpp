/*
 * Converts motion data between its in-memory form and the forms stored in a project. The
 * compressed form is CBOR inside a zlib stream inside base91 text, and encoding and decoding run
 * through the same three layers in opposite order. Decoding works under a budget scaled to the
 * compressed size, shared by inflating and by building the record. Older binary records are a
 * little-endian count followed by entries, read through LegacyReader, and the matching writers
 * keep the same field order. Quaternions may also come from a JSON object keyed by timestamp.
 */
#include <vantorix/core/project/encoded_values.hpp>

#include <korvel/util/byte_cursor.hpp>
#include <korvel/util/decode_budget.hpp>

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vantorix::core::project {
namespace {

// A character's position is its digit value, from 0 to 90. Encoder and decoder both depend on this
// order, so changing it would make stored text unreadable.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";

constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 91;  // not in the alphabet
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[std::uint8_t(kAlphabet[i])] = std::uint8_t(i);
    return t;
}
constexpr auto kDecode = decode_table();

constexpr std::size_t kChunk = 32768;

std::unexpected<DecodeError> fail(std::string message) { return std::unexpected(DecodeError{std::move(message)}); }

// The little-endian fields of the older binary records.
class LegacyReader {
public:
    explicit LegacyReader(std::span<const std::uint8_t> bytes) : cursor_(bytes) {}
    std::size_t remaining() const { return cursor_.remaining(); }
    bool u64(std::uint64_t& v) { return take(cursor_.read_u64_le(), v); }
    bool i64(std::int64_t& v) { return take(cursor_.read_i64_le(), v); }
    bool f64(double& v) { return take(cursor_.read_f64_le(), v); }
    bool u8(std::uint8_t& v) { return take(cursor_.read_u8(), v); }

private:
    template <typename T>
    static bool take(korvel::IoResult<T> r, T& out) {
        // On a failed read the output variable keeps its former value, so callers have to test the
        // result before using it.
        if (!r) return false;
        out = *r;
        return true;
    }
    korvel::ByteCursor cursor_;
};

// The entry count, refused when the bytes could not hold that many entries of `min_entry` bytes.
Decoded<std::uint64_t> legacy_count(LegacyReader& r, std::size_t min_entry) {
    std::uint64_t n = 0;
    if (!r.u64(n)) return fail("fewer than 8 bytes");
    // Dividing the remaining bytes avoids the overflow that n * min_entry could have with a huge
    // count. With 100 bytes left and entries of 40, at most 2 are accepted.
    if (n > r.remaining() / min_entry) return fail("count larger than the data");
    return n;
}

// entry_size covers the 8-byte key plus the value and must agree with what read_value consumes,
// because the count check rests on it. Bytes after the last entry are ignored.
template <typename V, typename ReadValue>
Decoded<TimestampMap<V>> decode_legacy_map(std::span<const std::uint8_t> bytes, std::size_t entry_size,
                                           ReadValue read_value) {
    LegacyReader r(bytes);
    auto n = legacy_count(r, entry_size);
    if (!n) return std::unexpected(n.error());
    typename TimestampMap<V>::container entries;
    entries.reserve(std::size_t(*n));  // bounded by the bytes present
    for (std::uint64_t k = 0; k < *n; ++k) {
        std::int64_t key = 0;
        V value{};
        if (!r.i64(key) || !read_value(r, value)) return fail("entry cut short");
        entries.emplace_back(key, value);
    }
    return TimestampMap<V>(std::move(entries));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    // Shifting writes the lowest byte first whatever the host's byte order: 0x0102 becomes 02 01
    // and six zeros.
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_f64(std::vector<std::uint8_t>& out, double v) { put_u64(out, std::bit_cast<std::uint64_t>(v)); }

}  // namespace

// An optional decimal sign, then digits only, within the i64 range.
std::optional<std::int64_t> parse_timestamp_key(std::string_view s) {
    // from_chars accepts a minus but no plus, so a leading plus is removed by hand. "+5" gives 5,
    // while "++5", "+-5", "-" and an empty key are refused.
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || (s.front() == '-' && s.size() == 1)) return std::nullopt;
    for (std::size_t i = s.front() == '-' ? 1 : 0; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (plus && s.front() == '-') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The digits were checked above, so what is left to catch here is a value outside the 64-bit
    // range.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string base91_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Two characters, or 16 bits of text, carry at least 13 bits of data; the extra 2 leave room
    // for the tail.
    out.reserve(bytes.size() * 16 / 13 + 2);
    std::uint32_t b = 0;
    unsigned n = 0;
    for (std::uint8_t byte : bytes) {
        b |= std::uint32_t(byte) << n;
        n += 8;
        if (n > 13) {
            std::uint32_t v = b & 8191;
            // Two base-91 digits cover 0 to 8280, which is 89 more than 13 bits need. When the low
            // 13 bits are 88 or less, a 14th bit still fits, as 88 + 8192 = 8280. Low bits of 5
            // with the next bit set give 8197, written as digits 7 and 90.
            if (v > 88) {
                b >>= 13;
                n -= 13;
            } else {
                v = b & 16383;
                b >>= 14;
                n -= 14;
            }
            out.push_back(kAlphabet[v % 91]);
            out.push_back(kAlphabet[v / 91]);
        }
    }
    if (n) {
        out.push_back(kAlphabet[b % 91]);
        // The second character is left out when at most 7 bits remain and their value fits one
        // digit. The byte 0x41 leaves n = 8, so it gets two characters, "%A".
        if (n > 7 || b > 90) out.push_back(kAlphabet[b / 91]);
    }
    return out;
}

std::vector<std::uint8_t> base91_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 14 / 16 + 1);
    std::uint32_t b = 0;
    unsigned n = 0;
    int v = -1;
    for (char c : text) {
        const std::uint8_t d = kDecode[std::uint8_t(c)];
        // Characters outside the alphabet, such as line breaks, are skipped without an error, even
        // between the two halves of a pair.
        if (d == 91) continue;
        if (v < 0) {
            v = d;
            continue;
        }
        v += d * 91;
        b |= std::uint32_t(v) << n;
        // Mirrors the encoder's choice by looking at the low 13 bits. The pair 7 and 90 gives
        // 8197, whose low 13 bits are 5, so 14 bits are taken.
        n += (v & 8191) > 88 ? 13 : 14;
        // A pair adds at least 13 bits, so one byte is always ready; the loop leaves 0 to 7 bits
        // for the next pair.
        do {
            out.push_back(std::uint8_t(b));
            b >>= 8;
            n -= 8;
        } while (n > 7);
        v = -1;
    }
    // A character left without a partner is the encoder's short tail and completes one last byte.
    if (v != -1) out.push_back(std::uint8_t(b | std::uint32_t(v) << n));
    return out;
}

// Both inflate_limit and decode_compressed_value take their limit from here, so the same stream is
// measured alike on either path.
static korvel::DecodeBudget compressed_budget(std::uint64_t compressed_size) {
    return korvel::DecodeBudget::scaled(compressed_size, kCompressedBudgetFactor, korvel::kDecodeBudgetFloor);
}

std::uint64_t inflate_limit(std::uint64_t compressed_size) { return compressed_budget(compressed_size).limit(); }

namespace {

// `over_limit` tells a refused bomb from a damaged stream.
std::optional<std::vector<std::uint8_t>> inflate_within(std::span<const std::uint8_t> compressed, std::uint64_t limit,
                                                        bool& over_limit) {
    over_limit = false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t fed = 0;
    int rc = Z_OK;
    std::array<std::uint8_t, kChunk> buffer;
    while (rc != Z_STREAM_END) {
        // Input is refilled just when zlib has used up the previous chunk, since next_in still
        // points into the buffer until then.
        if (z.avail_in == 0) {
            if (fed == compressed.size()) break;  // cut short: keep what came out
            const std::size_t take = std::min(kChunk, compressed.size() - fed);
            std::memcpy(buffer.data(), compressed.data() + fed, take);
            fed += take;
            z.next_in = buffer.data();
            z.avail_in = uInt(take);
        }
        if (out.size() >= limit) {
            inflateEnd(&z);
            over_limit = true;
            return std::nullopt;  // would pass the limit: a bomb, not motion data
        }
        // Capping the room by what is left of the limit means the output can reach the limit but
        // never pass it. With a limit of 200000 and 131072 bytes out, the next step offers 68928.
        const std::size_t room = std::size_t(std::min<std::uint64_t>(kChunk * 4, limit - out.size()));
        const std::size_t before = out.size();
        out.resize(before + room);
        // Set again on each turn because the resize may have moved the vector's storage.
        z.next_out = out.data() + before;
        z.avail_out = uInt(room);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(before + (room - z.avail_out));
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
            inflateEnd(&z);
            return std::nullopt;
        }
        // A buffer error with input and output space both left means no progress is possible. In
        // other cases it just asks for more of one of them, and the loop goes on.
        if (rc == Z_BUF_ERROR && z.avail_in != 0 && z.avail_out != 0) {
            inflateEnd(&z);
            return std::nullopt;
        }
    }
    // Output that filled the limit exactly but whose stream goes on also counts as too large.
    if (rc != Z_STREAM_END && out.size() >= limit) {
        inflateEnd(&z);
        over_limit = true;
        return std::nullopt;
    }
    inflateEnd(&z);
    return out;
}

}  // namespace

// Damaged and oversized streams look the same to this caller; decode_compressed_value uses
// inflate_within directly to tell them apart. A stream that was cut short returns the bytes
// recovered so far.
std::optional<std::vector<std::uint8_t>> inflate_zlib(std::span<const std::uint8_t> compressed, std::uint64_t limit) {
    bool over_limit = false;
    return inflate_within(compressed, limit, over_limit);
}

// Empty input still yields a valid zlib stream, so an empty result means that compression failed.
std::vector<std::uint8_t> deflate_zlib(std::span<const std::uint8_t> bytes) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) return {};
    std::vector<std::uint8_t> out;
    std::size_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && fed < bytes.size()) {
            // avail_in is narrower than size_t on common 64-bit platforms, so large input is
            // handed over in pieces of at most 1 GiB.
            const std::size_t take = std::min<std::size_t>(1u << 30, bytes.size() - fed);
            z.next_in = const_cast<Bytef*>(bytes.data() + fed);
            z.avail_in = uInt(take);
            fed += take;
        }
        const std::size_t before = out.size();
        out.resize(before + kChunk * 4);
        z.next_out = out.data() + before;
        z.avail_out = uInt(kChunk * 4);
        // Z_FINISH is passed once all the input has been handed over, and then on each later call
        // until zlib has written out the rest of the stream.
        rc = deflate(&z, fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
        out.resize(before + (kChunk * 4 - z.avail_out));
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&z);
            return {};
        }
    }
    deflateEnd(&z);
    return out;
}

std::optional<std::vector<std::uint8_t>> decompress_base91_zlib(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::vector<std::uint8_t> compressed = base91_decode(text);
    return inflate_zlib(compressed, inflate_limit(compressed.size()));
}

std::string compress_base91_zlib(std::span<const std::uint8_t> bytes) { return base91_encode(deflate_zlib(bytes)); }

Decoded<FileMetadata> decode_compressed_value(std::string_view text) {
    if (text.empty()) return fail("empty value");
    const std::vector<std::uint8_t> compressed = base91_decode(text);
    // One budget for the inflated bytes and for what the record builds from them.
    korvel::DecodeBudget budget = compressed_budget(compressed.size());
    const auto too_large = [&] {
        return std::unexpected(DecodeError{
            fmt::format("its {} compressed bytes decode to more than the {} bytes they may become", compressed.size(),
                        budget.limit()),
            true});
    };
    // Sorts the failure below: too_large() sets the error's second field to true, whereas fail()
    // leaves it at its default.
    bool over_limit = false;
    auto bytes = inflate_within(compressed, budget.limit(), over_limit);
    if (!bytes) return over_limit ? too_large() : fail("not a zlib stream");
    (void)budget.draw(bytes->size());
    // Draws on the same budget, already charged with the inflated bytes, so a small record that
    // expands into large structures is stopped too. The exhausted check below then reports it as
    // too large and not as a parse error.
    auto md = FileMetadata::deserialize_cbor(*bytes, budget);
    if (!md) return budget.exhausted() ? too_large() : fail(md.error().message);
    return std::move(*md);
}

std::string encode_compressed_value(const FileMetadata& metadata) {
    return compress_base91_zlib(metadata.serialize_cbor());
}

Decoded<std::vector<korvel::IMUData>> decode_legacy_imu_list(std::span<const std::uint8_t> bytes) {
    LegacyReader r(bytes);
    // The shortest sample is 11 bytes: a timestamp and three absent tags.
    auto n = legacy_count(r, 11);
    if (!n) return std::unexpected(n.error());
    std::vector<korvel::IMUData> samples;
    samples.reserve(std::size_t(*n));
    for (std::uint64_t k = 0; k < *n; ++k) {
        korvel::IMUData s;
        if (!r.f64(s.timestamp_ms)) return fail("sample cut short");
        // The order gyro, accl, magn is part of the format and is the same in
        // encode_legacy_imu_list. A sample takes 11 to 83 bytes, so passing the count check does
        // not promise complete samples, and each read is tested.
        for (auto* triple : {&s.gyro, &s.accl, &s.magn}) {
            std::uint8_t tag = 0;
            if (!r.u8(tag)) return fail("sample cut short");
            if (tag > 1) return fail("presence tag other than 0 or 1");
            if (tag == 1) {
                std::array<double, 3> v{};
                if (!r.f64(v[0]) || !r.f64(v[1]) || !r.f64(v[2])) return fail("sample cut short");
                *triple = v;
            }
        }
        samples.push_back(s);
    }
    return samples;
}

// An entry is an 8-byte key and four doubles, hence 40. The file stores x, y, z, w while Quat
// takes w first. Values are kept as read, without normalizing.
Decoded<QuatMap> decode_legacy_quaternion_map(std::span<const std::uint8_t> bytes) {
    return decode_legacy_map<Quat>(bytes, 40, [](LegacyReader& r, Quat& q) {
        double x, y, z, w;
        if (!r.f64(x) || !r.f64(y) || !r.f64(z) || !r.f64(w)) return false;
        q = Quat(w, x, y, z);
        return true;
    });
}

Decoded<TimestampMap<Vec3>> decode_legacy_vector_map(std::span<const std::uint8_t> bytes) {
    return decode_legacy_map<Vec3>(bytes, 32,
                                   [](LegacyReader& r, Vec3& v) { return r.f64(v[0]) && r.f64(v[1]) && r.f64(v[2]); });
}

std::vector<std::uint8_t> encode_legacy_imu_list(std::span<const korvel::IMUData> samples) {
    std::vector<std::uint8_t> out;
    put_u64(out, samples.size());
    for (const auto& s : samples) {
        put_f64(out, s.timestamp_ms);
        for (const auto* triple : {&s.gyro, &s.accl, &s.magn}) {
            out.push_back(triple->has_value() ? 1 : 0);
            if (*triple)
                for (double v : **triple) put_f64(out, v);
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_legacy_quaternion_map(const QuatMap& map) {
    std::vector<std::uint8_t> out;
    put_u64(out, map.size());
    for (const auto& [k, q] : map) {
        // A negative key is written as its two's complement bits, which read_i64_le turns back
        // into the same number.
        put_u64(out, std::uint64_t(k));
        for (double v : {q.x(), q.y(), q.z(), q.w()}) put_f64(out, v);
    }
    return out;
}

// Unusable entries are passed over one by one, and nothing is returned when none remain. Values
// are in x, y, z, w order and are normalized, so [0, 0, 0, 2] becomes the quaternion with w = 1.
std::optional<QuatMap> parse_quaternion_map(const nlohmann::ordered_json& object) {
    if (!object.is_object()) return std::nullopt;
    QuatMap::container entries;
    for (const auto& [name, value] : object.items()) {
        const auto key = parse_timestamp_key(name);
        if (!key || !value.is_array()) continue;
        std::array<double, 4> q{};
        std::size_t count = 0;
        for (const auto& e : value) {
            if (!e.is_number()) continue;
            if (count < 4) q[count] = e.get<double>();
            // Counting goes on past 4 so that an array with five numbers is refused and not cut
            // down. Elements that are not numbers are left out of the count.
            ++count;
        }
        if (count != 4) continue;
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Without a length the entry has no direction; dividing would store NaN.
        if (!(norm > 0.0) || !std::isfinite(norm)) continue;
        entries.emplace_back(*key, Quat(q[3] / norm, q[0] / norm, q[1] / norm, q[2] / norm));
    }
    if (entries.empty()) return std::nullopt;
    return QuatMap(std::move(entries));
}

}  // namespace vantorix::core::project
