// Small crafted files of each log family that once hung a read, took gigabytes or filled the log:
// each now reads in a moment, within a small multiple of its size, and says what it refused.

#include "../blackbox/log_builder.hpp"
#include "../insta360/trailer_builder.hpp"
#include "../vuze/fixtures.hpp"
#include "heap_limit.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <string>

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t MiB = 1024 * 1024;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The values of the blackbox field `name` (a single field: a list of integers).
std::vector<std::int64_t> blackbox_field(const std::vector<SampleInfo>& samples, std::string_view name) {
    std::vector<std::int64_t> out;
    for (const auto& s : samples) {
        if (!s.tag_map) continue;
        for (const auto& [group, tags] : *s.tag_map)
            for (const auto& [key, tag] : tags)
                if (tag.description == name)
                    if (const auto* v = tag.value.get_as<Vec_TimeScalar_i64>())
                        for (const auto& e : *v) out.push_back(e.v);
    }
    return out;
}

// A binary log of one I frame and `p_frames` P frames over loopIteration (incremented) and time
// (a straight line, 1000 us a frame), written with the interval headers given.
Bytes blackbox_log(std::string_view i_interval, std::string_view p_interval, std::size_t p_frames) {
    blackbox::testing::LogBuilder b;
    b.header("Product", "Blackbox flight data recorder by Nicholas Sherlock")
        .header("Data version", "2")
        .header("I interval", i_interval)
        .header("P interval", p_interval)
        .fields('I', "loopIteration,time", "0,0", "0,0", "1,1")
        .fields('P', "", "", "6,2", "9,0");
    b.marker('I').uvb(0).uvb(0);
    b.marker('P').svb(1000);
    for (std::size_t i = 1; i < p_frames; ++i) b.marker('P').svb(0);
    return b.end_of_log().bytes;
}

std::vector<std::int64_t> multiples(std::int64_t step, std::size_t n) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(step * static_cast<std::int64_t>(i));
    return out;
}

// YAML whose aliases nest eight wide over one scalar of `scalar_bytes`, `depth` deep: 8^depth
// copies of it if expanded. `head` comes first.
std::string yaml_alias_nest(std::string_view head, std::size_t scalar_bytes, int depth) {
    std::string t = std::string(head) + "l0: &l0 \"" + std::string(scalar_bytes, 'x') + "\"\n";
    for (int d = 1; d <= depth; ++d) {
        t += fmt::format("l{}: &l{} [", d, d);
        for (int k = 0; k < 8; ++k) t += fmt::format("{}*l{}", k ? ", " : "", d - 1);
        t += "]\n";
    }
    return t;
}

// A Vuze clip whose calibration is such a YAML text, with one IMU record.
Bytes vuze_alias_nest() {
    using namespace vuze::testing;
    return vuze_file(cat({text_box("modl", "VuzeXR"), text_box("slno", "1"),
                          text_box("cali", yaml_alias_nest("CamModel_V2_Set:\n  CamModel_V2_0: 1\n", 8000, 5)),
                          box("bmdt", imu(1000, {0, 0, 1}, {1, 2, 3}))}));
}

// A blackbox CSV export: its field-name row of `columns` fields `repeat` times, then `tail`.
Bytes blackbox_csv(std::size_t columns, std::size_t repeat, std::string_view tail) {
    std::string row = "loopIteration,time";
    for (std::size_t i = 2; i < columns; ++i) row += fmt::format(",c{}", i);
    std::string t = "\"Product\",\"Blackbox flight data recorder by Nicholas Sherlock\"\n";
    for (std::size_t r = 0; r < repeat; ++r) t += row + "\n0,0\n";
    t += tail;
    return bytes_of(t);
}

// A log's header lines as keyed metadata: `keys` distinct names, line i in the layout given, which
// names the key as k{i} with the value {i}.
std::string header_lines(std::size_t keys, fmt::format_string<std::size_t&, std::size_t&> layout) {
    std::string t;
    for (std::size_t i = 0; i < keys; ++i) fmt::format_to(std::back_inserter(t), layout, i, i);
    return t;
}

// The number of members of the "Extra metadata" object of the first sample.
std::size_t metadata_members(const TelemetryInput& r) {
    if (!r.samples || r.samples->empty() || !r.samples->front().tag_map) return 0;
    const Json* m = tag_value_as<Json>(*r.samples->front().tag_map, TagGroup::Default, TagKey::Metadata);
    return m && m->is_object() ? m->size() : 0;
}

// A DataFlash log whose one message format declares 3 bytes (just its header) for four 8-byte
// fields, its header then repeated over `size` bytes: every message is misread and read again
// from its declared end.
Bytes dataflash_short_format(std::size_t size) {
    Bytes b;
    const auto fmt = [&](std::uint8_t type, std::uint8_t length, std::string_view name, std::string_view format,
                         std::string_view labels) {
        b.insert(b.end(), {0xA3, 0x95, 0x80, type, length});
        const auto field = [&](std::string_view text, std::size_t width) {
            for (std::size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        };
        field(name, 4);
        field(format, 16);
        field(labels, 64);
    };
    fmt(0x80, 89, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns");
    fmt(0x40, 3, "BAD", "QQQQ", "a,b,c,d");
    while (b.size() < size) b.insert(b.end(), {0xA3, 0x95, 0x40});
    return b;
}

// An Insta360 trailer whose index points nine record kinds at one record of `size` bytes: each
// kind's footer follows the one before, so every entry looks whole and takes all the bytes.
Bytes insta360_nested_records(std::size_t size) {
    using namespace insta360::testing;
    constexpr std::uint8_t kKinds[] = {2, 4, 5, 6, 7, 9, 10, 12, 20};
    Bytes file = bytes_of("crafted head of a clip");
    const std::size_t trailer_start = file.size();
    file.resize(file.size() + size, 0xA5);
    Bytes entries;
    std::uint32_t length = static_cast<std::uint32_t>(size);
    for (const std::uint8_t id : kKinds) {
        file.push_back(0);
        file.push_back(id);
        le32(file, length);
        entries.push_back(id);
        entries.push_back(0);
        le32(entries, length);
        le32(entries, 0);
        length += 6;
    }
    file.insert(file.end(), entries.begin(), entries.end());
    file.push_back(0);
    file.push_back(0);
    le32(file, static_cast<std::uint32_t>(entries.size()));
    Bytes tail(32, 0);
    le32(tail, static_cast<std::uint32_t>(file.size() + 72 - trailer_start));
    le32(tail, 0);
    for (char ch : std::string_view("8db42d694ccc4187" "90edff439fe026bf")) tail.push_back(static_cast<std::uint8_t>(ch));
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

TEST(CraftedLogs, ReadInAMomentWithinASmallMultipleOfTheirSizeAndSaySo) {
    struct Case {
        const char* name;
        const char* path;
        std::function<Bytes()> make;
        std::size_t heap;                  // the most the read may take above the file itself
        std::vector<std::string> said;     // in the log or the reader's error
        std::function<void(const TelemetryInput&)> check;
    };
    const auto loop_iterations = [](std::vector<std::int64_t> expected) {
        return [expected](const TelemetryInput& r) {
            ASSERT_TRUE(r.samples);
            EXPECT_EQ(blackbox_field(*r.samples, "loopIteration"), expected);
        };
    };
    const auto failed = [](const TelemetryInput& r) { EXPECT_FALSE(r.samples); };
    const auto kept_one_sample = [](const TelemetryInput& r) {
        ASSERT_TRUE(r.samples);
        EXPECT_EQ(r.samples->size(), 1u);
    };
    const Case cases[] = {
        // Once a 28 s count per P frame; the defaults (every iteration logged) stand in.
        {"blackbox, intervals of four billion iterations", "crafted.bbl",
         [] { return blackbox_log("4000000000", "1/4000000000", 10); }, 4 * MiB,
         {"Ignoring the blackbox header \"I interval:4000000000\"", "Ignoring the blackbox header \"P interval:1/4000000000\""},
         loop_iterations(multiples(1, 11))},
        // The widest rate a real header may state: 29,999 iterations left out before each frame,
        // counted in one step each.
        {"blackbox, one frame in 30,000 iterations over 100,000 P frames", "crafted.bbl",
         [] { return blackbox_log("60000", "1/30000", 100'000); }, 32 * MiB, {},
         loop_iterations(multiples(30000, 100'001))},
        // 8^5 copies of 8 KB: 256 MB from 8.5 KB of text.
        {"Cooke YAML, aliases nested over an 8 KB scalar", "lens.yml",
         [] { return bytes_of(yaml_alias_nest("RecordType: rt.header.lens.info\n", 8000, 5)); }, 8 * MiB,
         {"The file's decode budget is spent", "YAML document too large (aliases expand past the file's decode budget"},
         [](const TelemetryInput&) {}},
        // The same calibration text in a Vuze clip: its motion is read without it.
        {"Vuze, a calibration of aliases nested over an 8 KB scalar", "clip.mp4", vuze_alias_nest, 8 * MiB,
         {"Failed to parse YAML", "YAML document too large (aliases expand past the file's decode budget"},
         kept_one_sample},
        // Once 100 MB of column descriptions.
        {"blackbox CSV, a field-name row of 100,000 columns", "log.csv", [] { return blackbox_csv(100'000, 1, ""); },
         8 * MiB, {"record too long"}, failed},
        // Once 16 bytes of offsets per comma.
        {"blackbox CSV, a line of 4 million commas", "log.csv",
         [] { return blackbox_csv(5, 1, std::string(4'000'000, ',') + "\n"); }, 8 * MiB, {"record too long"}, failed},
        {"blackbox CSV, a field-name row of 4,000 columns again and again", "log.csv",
         [] { return blackbox_csv(4000, 200, ""); }, 16 * MiB,
         {"The file's decode budget is spent", "the field-name row of 4000 columns and every row after it"},
         kept_one_sample},
        // Each of these put its header keys into the metadata object by a search of the members
        // before it: 0.4 s at 10,000 keys, a minute or more at 150,000.
        {"generic IMU log, 150,000 distinct header rows", "imu.csv",
         [] {
             return bytes_of("CAMERA IMU LOG\n" + header_lines(150'000, "k{},{}\n") + "t,gx,gy,gz\n0,1,2,3\n10,1,2,3\n");
         },
         64 * MiB, {}, [](const TelemetryInput& r) { EXPECT_EQ(metadata_members(r), 150'000u); }},
        {"blackbox, 150,000 distinct header lines", "crafted.bbl",
         [] {
             blackbox::testing::LogBuilder b;
             b.start();
             b.text(header_lines(150'000, "H k{}:{}\n"));
             b.fields('I', "loopIteration,time", "0,0", "0,0", "1,1").fields('P', "", "", "6,2", "9,0");
             b.marker('I').uvb(0).uvb(0);
             b.marker('P').svb(1000);
             return b.end_of_log().bytes;
         },
         64 * MiB, {}, [](const TelemetryInput& r) { EXPECT_EQ(metadata_members(r), 150'000u + 4); }},
        {"blackbox CSV, 100,000 header rows", "log.csv",
         [] {
             return bytes_of(header_lines(100'000, "\"k{}\",\"{}\"\n") +
                             "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n0,0,1,2,3\n1,1000,1,2,3\n");
         },
         64 * MiB, {}, [](const TelemetryInput& r) { EXPECT_EQ(metadata_members(r), 100'000u); }},
        // Once a re-read of the rest of the file per message: 40 s for these 2 MB.
        {"ArduPilot, a format shorter than its fields over 2 MB", "log.bin", [] { return dataflash_short_format(2 * MiB); },
         24 * MiB, {"Unexpected field length, 3 bytes were expected but got 35.", "Unexpected field length … and"},
         [](const TelemetryInput&) {}},
        // Once nine copies of the record, and a hex dump of each that failed to parse.
        {"Insta360, nine record kinds indexed at one 4 MB record", "VID_crafted.insv",
         [] { return insta360_nested_records(4 * MiB + 1); }, 24 * MiB,
         {"The file's decode budget is spent", "7 of 9 indexed records", "Parsing error",
          fmt::format("({} more bytes not shown)", 4 * MiB + 1 + 6 - detail::kParseFailureDumpBytes)},
         kept_one_sample},
    };
    const auto run = [](const Case& c) {
        const Bytes file = c.make();
        ASSERT_LT(file.size(), 5 * MiB);
        vantorix::log::CaptureSink sink;
        MemoryStream stream(file);
        IoResult<TelemetryInput> r = std::unexpected(IoError::other("not run"));
        std::size_t peak = 0;
        const auto start = std::chrono::steady_clock::now();
        {
            heap_limit::Scope limit(c.heap);
            try {
                r = TelemetryInput::parse_telemetry_stream(stream, file.size(), c.path, nullptr, nullptr);
                // Lazy values are decoded, and fail, when they are first read.
                if (r && r->samples)
                    for (const auto& s : *r->samples)
                        if (s.tag_map)
                            for (const auto& [group, tags] : *s.tag_map)
                                for (const auto& [key, tag] : tags) (void)tag.value.formatted_value();
            } catch (const std::bad_alloc&) {
                r = std::unexpected(IoError::other("the read went past the memory limit"));
            }
            peak = heap_limit::disarm();
        }
        const auto took = std::chrono::steady_clock::now() - start;

        // Each once took from seconds to minutes; the sanitizer build runs the same work some
        // times slower.
#if defined(__SANITIZE_ADDRESS__)
        constexpr auto kBound = std::chrono::seconds(10);
#else
        constexpr auto kBound = std::chrono::seconds(2);
#endif
        EXPECT_LT(took, kBound);
        EXPECT_LT(peak, c.heap);
        ASSERT_TRUE(r) << r.error().debug_text();
        std::string said;
        std::size_t log_bytes = 0;
        for (const auto& e : sink.entries()) {
            said += e.message + "\n";
            log_bytes += e.message.size();
        }
        if (r->reader_error) said += r->reader_error->debug_text();
        for (const auto& text : c.said) EXPECT_NE(said.find(text), std::string::npos) << text << "\nin:\n" << said.substr(0, 2000);
        EXPECT_LT(log_bytes, 64 * 1024u);
        c.check(*r);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

}  // namespace
}  // namespace korvel
