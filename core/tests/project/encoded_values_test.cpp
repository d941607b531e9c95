// The encoded motion values of project files: basE91 against the npm basE91 codec, the whole
// `file_metadata` form read back by Node, Python's zlib and cbor2, the inflate limit, and the older
// binary and plain-JSON forms.

#include <vantorix/core/project/encoded_values.hpp>

#include "../cbor/python_oracle.hpp"
#include "node_oracle.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace vantorix::core::project {
namespace {

using J = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// The seed fixes the sequence, and the standard fixes what mt19937 yields for a seed, so a failing
// input comes back identical on the next run. The cast keeps the low 8 bits of each 32-bit draw.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(gen());
    return b;
}

#if VANTORIX_ORACLE_TESTS  // the Windows build runs no oracle
TEST(Base91, AgreesWithTheNpmCodec) {
    REQUIRE_ORACLE(have_base91_oracle(), "node with node-base91");
    // 0x59 0x00 puts 89 in the low 13 bits, 0x58 0x00 puts 88: the two sides of the 13/14-bit choice.
    std::vector<Bytes> inputs = {{}, {0}, {0xFF}, {0, 0}, {0xFF, 0xFF, 0xFF}, {0x59, 0, 0xFF, 0xFF}, {0x58, 0, 0xFF, 0xFF}};
    // The length doubles as the seed, so each size has its own reproducible content.
    for (std::size_t n : {1, 2, 3, 4, 5, 7, 8, 13, 14, 15, 16, 31, 64, 100, 1000, 4099}) inputs.push_back(random_bytes(n, std::uint32_t(n)));
    inputs.push_back(Bytes(500, 0));  // runs of small values take the 13-bit path
    J hex = J::array();
    // Arbitrary bytes are not valid JSON text, so the inputs travel as hex and Node turns them
    // back into buffers.
    for (const auto& b : inputs) hex.push_back(test::to_hex(b));
    const std::string in = temp_file("vx_b91_in_");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Node opens it.
    std::ofstream(in) << hex.dump();
    auto out = run_node(
        "const b=require('node-base91');const xs=JSON.parse(require('fs').readFileSync(process.argv[2],'utf8'));"
        "console.log(JSON.stringify(xs.map(h=>b.encode(Buffer.from(h,'hex')))));",
        in);
    // Removed ahead of the assertion, since a failing ASSERT returns from the test and would leave
    // the file behind.
    std::filesystem::remove(in);
    ASSERT_TRUE(out);
    const J theirs = J::parse(*out);
    ASSERT_EQ(theirs.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string ours = base91_encode(inputs[i]);
        EXPECT_EQ(ours, theirs[i].get<std::string>()) << "input " << i;
        // Decodes the npm codec's text rather than ours, so an error shared by our encoder and
        // decoder cannot hide.
        EXPECT_EQ(base91_decode(theirs[i].get<std::string>()), inputs[i]) << "input " << i;
    }
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(Base91, SkipsCharactersOutsideTheAlphabet) {
    const Bytes data = random_bytes(200, 7);
    std::string text = base91_encode(data);
    std::string noisy;
    for (std::size_t i = 0; i < text.size(); ++i) {
        noisy += text[i];
        // The decoder takes characters in pairs. Noise after index 0 falls inside a pair and noise
        // after index 7 falls between two pairs, so skipping has to work in both states. The last
        // two bytes are a UTF-8 sequence above the ASCII range.
        if (i % 7 == 0) noisy += "\n \t'-\\\x01\xC3\xA9";
    }
    EXPECT_EQ(base91_decode(noisy), data);
    EXPECT_TRUE(base91_decode(" \n'-\\").empty());
}

// Other tests rely on the details here: every sample has a gyro reading but only each third has an
// accelerometer reading, so sample 0 has one and the last, 1999 = 3 * 666 + 1, has none.
FileMetadata sample_record() {
    FileMetadata m;
    m.detected_source = "GoPro MAX";
    m.imu_orientation = "YxZ";
    for (int i = 0; i < 2000; ++i) {
        korvel::IMUData s;
        s.timestamp_ms = i * 0.5;
        s.gyro = std::array<double, 3>{std::sin(i * 0.01), -std::cos(i * 0.02), 0.25 * i};
        if (i % 3 == 0) s.accl = std::array<double, 3>{0.0, 9.81, -1.0 / (i + 1)};
        m.raw_imu.push_back(s);
    }
    // A negative key checks that signed timestamps survive encoding.
    m.quaternions.insert_or_assign(-5, Quat(1.0, 0.0, 0.0, 0.0));
    m.quaternions.insert_or_assign(1000, Quat(0.5, 0.5, -0.5, 0.5));
    m.frame_rate = 29.97002997002997;
    return m;
}

// basE91 through Node's npm codec, then zlib and cbor2 in Python: nothing of ours on the way back.
#if VANTORIX_ORACLE_TESTS  // the Windows build runs no oracle
TEST(CompressedValue, FileMetadataDecodesIndependently) {
    REQUIRE_ORACLE(have_base91_oracle(), "node with node-base91");
    REQUIRE_ORACLE(test::python_has("cbor2 zlib json"), "python3 with cbor2");
    const FileMetadata md = sample_record();
    const std::string text = encode_compressed_value(md);
    const std::string in = temp_file("vx_fm_in_"), raw = temp_file("vx_fm_raw_");
    std::ofstream(in) << text;
    ASSERT_TRUE(node_base91_decode(in, raw));
    auto summary = test::run_python(
        "import cbor2, json, sys, zlib\n"
        "m = cbor2.loads(zlib.decompress(open(sys.argv[1], 'rb').read()))\n"
        "imu = m['raw_imu']\n"
        "print(json.dumps({'keys': list(m.keys()), 'n': len(imu), 'first': imu[0], 'last': imu[-1],\n"
        "  'q': {str(k): v for k, v in m['quaternions'].items()}, 'src': m['detected_source'],\n"
        "  'fps': m['frame_rate']}))\n",
        raw);
    std::filesystem::remove(in);
    std::filesystem::remove(raw);
    ASSERT_TRUE(summary);
    const J s = J::parse(*summary);
    EXPECT_EQ(s["keys"].size(), 16u);
    EXPECT_EQ(s["keys"][1], "raw_imu");
    EXPECT_EQ(s["n"], md.raw_imu.size());
    EXPECT_EQ(s["src"], "GoPro MAX");
    // Exact comparison is sound although the value passes through JSON text: Python prints a
    // double with enough digits to read the same double back.
    EXPECT_EQ(s["fps"].get<double>(), *md.frame_rate);
    const auto& last = md.raw_imu.back();
    EXPECT_EQ(s["last"]["timestamp_ms"].get<double>(), last.timestamp_ms);
    EXPECT_EQ(s["last"]["gyro"][2].get<double>(), (*last.gyro)[2]);
    // The key must be present with a null value; an absent reading is not simply left out of the
    // record.
    EXPECT_TRUE(s["last"]["accl"].is_null());
    EXPECT_EQ(s["first"]["accl"][1].get<double>(), 9.81);
    // Quat's constructor takes w first, while the encoded list puts w last: Quat(0.5, 0.5, -0.5,
    // 0.5) has y = -0.5, which lands in the second place.
    EXPECT_EQ(s["q"]["1000"], J::parse("[0.5, -0.5, 0.5, 0.5]"));  // x, y, z, w
    EXPECT_EQ(s["q"]["-5"], J::parse("[0.0, 0.0, 0.0, 1.0]"));
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(CompressedValue, RoundTripsAndRefusals) {
    const FileMetadata md = sample_record();
    auto back = decode_compressed_value(encode_compressed_value(md));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->raw_imu, md.raw_imu);
    EXPECT_EQ(back->quaternions.size(), 2u);

    // Well-formed CBOR for the array [1, 2]. It inflates and parses, so the refusal has to come
    // from the top-level value not being a map; the single byte 0x01 below is the integer 1 and
    // tests the same.
    const Bytes cbor_array = {0x82, 0x01, 0x02};
    for (const std::string& bad : {std::string(), std::string("not a zlib stream"), compress_base91_zlib(cbor_array),
                                   compress_base91_zlib(Bytes{0x01})})
        EXPECT_FALSE(decode_compressed_value(bad)) << bad;
}

// A stream of `zeros` zero bytes, deflated piece by piece.
Bytes zero_stream(std::size_t zeros) {
    // Zero-initialising leaves the allocator hooks null, which makes zlib use its default
    // allocator.
    z_stream z{};
    deflateInit(&z, 9);
    const Bytes chunk(1 << 20, 0);
    Bytes out;
    std::size_t left = zeros;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // The one chunk is fed again for each piece, so memory use does not grow with `zeros`.
        // Input is refilled only once zlib has consumed the previous piece.
        if (z.avail_in == 0 && left > 0) {
            const std::size_t n = std::min(left, chunk.size());
            z.next_in = const_cast<Bytef*>(chunk.data());
            z.avail_in = uInt(n);
            left -= n;
        }
        std::uint8_t buf[65536];
        z.next_out = buf;
        z.avail_out = sizeof buf;
        // Z_FINISH may be passed only when no more input will follow. For 1 MiB the first call
        // takes the whole chunk without flushing, and later calls finish until Z_STREAM_END ends
        // the loop.
        rc = deflate(&z, left == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    deflateEnd(&z);
    return out;
}

TEST(Inflate, LimitTruncationAndDamage) {
    // Random bytes hardly compress, so the stream is about as long as the payload and half of it
    // still yields a sizeable part of the data.
    const Bytes payload = random_bytes(100000, 3);
    const Bytes stream = deflate_zlib(payload);
    EXPECT_EQ(inflate_zlib(stream, inflate_limit(stream.size())), payload);
    // Bytes after the stream are not read.
    Bytes trailing = stream;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(inflate_zlib(trailing, inflate_limit(trailing.size())), payload);
    // Cut short: what came out so far.
    const Bytes half(stream.begin(), stream.begin() + long(stream.size() / 2));
    auto partial = inflate_zlib(half, inflate_limit(half.size()));
    ASSERT_TRUE(partial);
    ASSERT_GT(partial->size(), 0u);
    ASSERT_LT(partial->size(), payload.size());
    EXPECT_TRUE(std::equal(partial->begin(), partial->end(), payload.begin()));
    // Damage: a bad Adler-32, a bad header.
    Bytes bad_check = stream;
    // A zlib stream ends with its checksum, so all the data inflates before the mismatch shows.
    // Unlike a truncated stream, this must give no partial result.
    bad_check.back() ^= 1;
    EXPECT_FALSE(inflate_zlib(bad_check, inflate_limit(bad_check.size())));
    Bytes bad_header = stream;
    // The low four bits of the first byte name the compression method; 0x79 gives 9, and zlib
    // accepts only 8.
    bad_header[0] = 0x79;
    EXPECT_FALSE(inflate_zlib(bad_header, inflate_limit(bad_header.size())));
    // Exactly at the limit passes; one byte less fails.
    EXPECT_TRUE(inflate_zlib(stream, payload.size()));
    // Going over the limit is a failure, not a truncated success.
    EXPECT_FALSE(inflate_zlib(stream, payload.size() - 1));
}

TEST(Inflate, BombIsNoEmbeddedData) {
    // 80 MiB of zeros deflate to about 80 KB: far past what that many compressed bytes may become.
    const Bytes bomb = zero_stream(80u << 20);
    // Guards the premise of the test: the input must stay small next to the 83,886,080 bytes it
    // expands to.
    ASSERT_LT(bomb.size(), 200000u);
    const std::string text = base91_encode(bomb);
    EXPECT_FALSE(decompress_base91_zlib(text));
    EXPECT_FALSE(decode_compressed_value(text));
    // The same kind of stream within the floor is data as usual.
    EXPECT_EQ(decompress_base91_zlib(base91_encode(zero_stream(1u << 20)))->size(), 1u << 20);
}

// Readings left out stay empty optionals, so imu(2.5, {}) is a sample with a timestamp and nothing
// else.
korvel::IMUData imu(double t, std::optional<std::array<double, 3>> g, std::optional<std::array<double, 3>> a = {},
                    std::optional<std::array<double, 3>> m = {}) {
    korvel::IMUData s;
    s.timestamp_ms = t;
    s.gyro = g;
    s.accl = a;
    s.magn = m;
    return s;
}

// Shifting puts the lowest byte first whatever the host's byte order: le64(3) is 3 followed by
// seven zeros.
Bytes le64(std::uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}

TEST(LegacyRecords, SampleLists) {
    const std::vector<korvel::IMUData> samples = {imu(0.5, std::array<double, 3>{1, 2, 3}),
                                                  imu(1.5, {}, std::array<double, 3>{4, 5, 6}, std::array<double, 3>{7, 8, 9}),
                                                  imu(2.5, {})};
    const Bytes encoded = encode_legacy_imu_list(samples);
    // An 8-byte count, then per record an 8-byte timestamp and one tag byte for each of three
    // sensors, with 24 more bytes where a reading exists: 8 + 35 + 59 + 11 = 113.
    EXPECT_EQ(encoded.size(), 8u + 35 + (8 + 1 + 25 + 25) + 11);  // a gyro-only record is 35 bytes
    EXPECT_EQ(decode_legacy_imu_list(encoded).value(), samples);

    // Bytes past the counted records are ignored.
    Bytes extra = encoded;
    extra.insert(extra.end(), {9, 9, 9});
    EXPECT_EQ(decode_legacy_imu_list(extra).value(), samples);

    Bytes two_of_three = encoded;
    two_of_three.resize(encoded.size() - 11);  // the count still says 3
    Bytes bad_tag = encoded;
    // Skips the count and the first timestamp to reach the first record's gyro tag.
    bad_tag[8 + 8] = 2;
    Bytes huge = le64(std::uint64_t(1) << 62);  // no bytes behind the count: refused before reserving
    // Leaves 56 bytes after the count, room for at most five of the smallest 11-byte records.
    huge.resize(64, 0);
    for (const Bytes& bad : {two_of_three, bad_tag, huge, Bytes{1, 0, 0}, Bytes{}})
        EXPECT_FALSE(decode_legacy_imu_list(bad)) << test::to_hex(bad);
    // A zero count is a valid empty list, whereas input too short to hold a count is refused
    // above.
    EXPECT_TRUE(decode_legacy_imu_list(le64(0)).value().empty());
}

TEST(LegacyRecords, QuaternionAndVectorMaps) {
    QuatMap q;
    q.insert_or_assign(-7, Quat(0.0, 0.0, 0.0, 0.0));  // stored as read: no normalising, no NaN
    q.insert_or_assign(40, Quat(0.5, 0.5, -0.5, 0.5));
    Bytes encoded = encode_legacy_quaternion_map(q);
    // Each entry takes 40 bytes: an 8-byte key and four doubles.
    ASSERT_EQ(encoded.size(), 8u + 80);
    auto back = decode_legacy_quaternion_map(encoded).value();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.find(40)->second.coeffs(), q.find(40)->second.coeffs());
    EXPECT_EQ(back.find(-7)->second.w(), 0.0);

    // A repeated key: the later entry wins, whatever the order of the keys.
    QuatMap later;
    later.insert_or_assign(40, Quat(1.0, 0.0, 0.0, 0.0));
    Bytes dup = encode_legacy_quaternion_map(later);
    Bytes both = le64(3);
    // The offset of 8 drops each map's own count, leaving bare entries to join under the new count
    // of 3.
    both.insert(both.end(), encoded.begin() + 8, encoded.end());
    both.insert(both.end(), dup.begin() + 8, dup.end());
    auto merged = decode_legacy_quaternion_map(both).value();
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged.find(40)->second.w(), 1.0);
    EXPECT_EQ(merged.begin()->first, -7);

    Bytes cut = encoded;
    cut.pop_back();
    EXPECT_FALSE(decode_legacy_quaternion_map(cut));
    // Multiplying this count by the entry size does not fit in 64 bits, and the decoder must still
    // refuse it.
    EXPECT_FALSE(decode_legacy_quaternion_map(le64(~0ull)));

    // Built by hand as a count, an integer key and the bit patterns of three doubles.
    Bytes vec = le64(1);
    for (std::uint64_t v : {std::uint64_t(5), std::bit_cast<std::uint64_t>(1.0), std::bit_cast<std::uint64_t>(-2.0),
                            std::bit_cast<std::uint64_t>(9.5)}) {
        const Bytes b = le64(v);
        vec.insert(vec.end(), b.begin(), b.end());
    }
    auto vmap = decode_legacy_vector_map(vec).value();
    ASSERT_EQ(vmap.size(), 1u);
    EXPECT_EQ(vmap.find(5)->second, (Vec3{1.0, -2.0, 9.5}));
    vec.pop_back();
    EXPECT_FALSE(decode_legacy_vector_map(vec));
}

TEST(PlainQuaternionMap, AcceptedAndSkippedEntries) {
    // The ordered JSON type matters: it keeps "+5" after "5", while a sorting one would visit "+5"
    // first and reverse which entry wins.
    const J object = J::parse(R"({
        "1000": [0, 0, 0, 2],
        "12.5": [0, 0, 0, 1], " 12": [0, 0, 0, 1], "12ms": [0, 0, 0, 1], "": [0, 0, 0, 1], "+-3": [0, 0, 0, 1],
        "7": ["a", 1, 2, 3, 4],
        "8": [1, 2, 3],
        "9": [1, 2, 3, 4, 5],
        "10": {"x": 1},
        "11": [0, 0, 0, 0],
        "-9223372036854775808": [1, 0, 0, 0],
        "9223372036854775808": [1, 0, 0, 0],
        "5": [0, 1, 0, 0],
        "+5": [0, 0, 1, 0]
    })");
    auto map = parse_quaternion_map(object);
    ASSERT_TRUE(map);
    std::vector<std::int64_t> keys;
    for (const auto& [k, v] : *map) keys.push_back(k);
    // Keys come out sorted, not in document order. Entry 7 survives because its string is dropped
    // and four numbers remain; 9223372036854775808 is one past the largest int64 and is skipped.
    EXPECT_EQ(keys, (std::vector<std::int64_t>{INT64_MIN, 5, 7, 1000}));
    auto near = [](const Quat& q, double x, double y, double z, double w) {
        return std::abs(q.x() - x) < 1e-12 && std::abs(q.y() - y) < 1e-12 && std::abs(q.z() - z) < 1e-12 &&
               std::abs(q.w() - w) < 1e-12;
    };
    // [0, 0, 0, 2] is scaled to unit length.
    EXPECT_TRUE(near(map->find(1000)->second, 0, 0, 0, 1));
    EXPECT_TRUE(near(map->find(5)->second, 0, 0, 1, 0));  // "+5" came later
    const double n = std::sqrt(30.0);
    EXPECT_TRUE(near(map->find(7)->second, 1 / n, 2 / n, 3 / n, 4 / n));
    EXPECT_TRUE(near(map->find(INT64_MIN)->second, 1, 0, 0, 0));

    // When no entry survives, the result is a failure rather than an empty map.
    EXPECT_FALSE(parse_quaternion_map(J::parse(R"({"1": [0, 0, 0, 0], "x": [1, 0, 0, 0]})")));
    EXPECT_FALSE(parse_quaternion_map(J::object()));
    EXPECT_FALSE(parse_quaternion_map(J::array()));
}

}  // namespace
}  // namespace vantorix::core::project
