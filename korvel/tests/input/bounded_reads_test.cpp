// Files built to amplify: whatever their structure asks for, a read takes memory in proportion to
// the file, keeps what it read before its decode budget ran out, and says so in one warning.

#include "heap_limit.hpp"
#include "hostile_files.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/decode_budget.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

namespace korvel {
namespace {

using hostile::Bytes;

constexpr std::size_t MiB = 1024 * 1024;

// The number of values a sample's tags hold in their series (a list counts its elements).
std::size_t series_length(const GroupedTagMap& map, TagGroup group) {
    auto g = map.find(group);
    if (g == map.end()) return 0;
    auto t = g->second.find(TagKey::Data);
    if (t == g->second.end()) return 0;
    if (const auto* v = t->second.value.get_as<Vec_TimeVector3_f64>()) return v->size();
    return 0;
}

std::size_t blackbox_values(const GroupedTagMap& map) {
    std::size_t n = 0;
    for (const auto& [group, tags] : map)
        for (const auto& [key, tag] : tags)
            if (const auto* v = tag.value.get_as<Vec_TimeScalar_i64>()) n += v->size();
    return n;
}

TEST(BoundedReads, AmplifyingFilesReadWithinAMultipleOfTheirSizeAndSaySo) {
    struct Case {
        const char* name;
        const char* path;
        std::function<Bytes()> make;
        const char* dropped;  // what the warning names
        // The values kept: at least one, and no more than the budget lets the file carry.
        std::function<std::size_t(const std::vector<SampleInfo>&)> kept;
        std::size_t bytes_per_value;  // what one kept value drew from the budget
    };
    const auto first_map_series = [](TagGroup g) {
        return [g](const std::vector<SampleInfo>& s) {
            std::size_t n = 0;
            for (const auto& x : s)
                if (x.tag_map) n += series_length(*x.tag_map, g);
            return n;
        };
    };
    const auto blackbox_kept = [](const std::vector<SampleInfo>& s) {
        std::size_t n = 0;
        for (const auto& x : s)
            if (x.tag_map) n += blackbox_values(*x.tag_map);
        return n;
    };
    const Case cases[] = {
        {"CAMM, 700 tracks over one payload", "clip.mp4", [] { return hostile::camm_tracks(700, 512 * 1024); },
         "samples of track", first_map_series(TagGroup::Gyroscope), 16},
        {"Blackmagic RAW, 700 motion tracks over one payload", "A001.braw",
         [] { return hostile::braw_tracks(700, 512 * 1024); }, "samples of track", first_map_series(TagGroup::Gyroscope),
         20},
        {"Film it, 1000 tracks over one payload", "film.mp4", [] { return hostile::film_it_tracks(1000, 640 * 1024); },
         "samples of track", first_map_series(TagGroup::Gyroscope), 12},
        // Each value drew a byte.
        {"blackbox, 256 fields of no bytes in one-byte I frames", "hostile.bbl",
         [] { return hostile::blackbox_null_fields(256, 100'000, false); }, "main frames of log 0", blackbox_kept, 1},
        {"blackbox, one I frame then P frames that only increment", "hostile.bbl",
         [] { return hostile::blackbox_null_fields(256, 1'000'000, true); }, "main frames of log 0", blackbox_kept, 1},
    };
    // One case's failed assertion ends that case only.
    const auto check = [](const Case& c) {
        const Bytes file = c.make();
        ASSERT_LT(file.size(), 1200 * 1024u);  // small files, all of them
        const DecodeBudget budget(file.size());
        vantorix::log::CaptureSink sink;
        IoResult<TelemetryInput> r = std::unexpected(IoError::other("not run"));
        std::size_t peak = 0;
        {
            // Before the budget each of these took gigabytes; now a small multiple of the file.
            heap_limit::Scope limit(64 * MiB + 8 * file.size());
            MemoryStream stream(file);
            try {
                r = TelemetryInput::parse_telemetry_stream(stream, file.size(), c.path, nullptr, nullptr);
            } catch (const std::bad_alloc&) {
                // The heap limit refused an allocation: the read amplified the file.
                r = std::unexpected(IoError::other("the read went past the memory limit"));
            }
            peak = heap_limit::disarm();
        }
        EXPECT_LT(peak, 64 * MiB + 8 * file.size());
        ASSERT_TRUE(r) << r.error().debug_text();
        ASSERT_TRUE(r->samples) << (r->reader_error ? r->reader_error->debug_text() : "");
        const std::size_t kept = c.kept(*r->samples);
        EXPECT_GT(kept, 0u);
        EXPECT_LE(kept * c.bytes_per_value, budget.limit());
        const auto warnings = sink.filter(vantorix::log::Level::Warn);
        std::size_t budget_warnings = 0;
        for (const auto& w : warnings) {
            if (w.message.find("The file's decode budget is spent") == std::string::npos) continue;
            ++budget_warnings;
            EXPECT_NE(w.message.find(c.dropped), std::string::npos) << w.message;
            EXPECT_NE(w.message.find(fmt::format("of {} allowed for its {} bytes", budget.limit(), file.size())),
                      std::string::npos)
                << w.message;
        }
        EXPECT_EQ(budget_warnings, 1u);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// The count of frames dropped is exact: a log of frames that each draw 256 bytes keeps as many
// as the budget covers and names the rest.
TEST(BoundedReads, BlackboxWarningCountsTheFramesDropped) {
    const std::size_t frames = 20'000;
    const Bytes file = hostile::blackbox_null_fields(256, frames, false);
    const DecodeBudget budget(file.size());
    const std::size_t fit = budget.limit() / 256;
    ASSERT_LT(fit, frames);
    vantorix::log::CaptureSink sink;
    MemoryStream stream(file);
    auto r = TelemetryInput::parse_telemetry_stream(stream, file.size(), "hostile.bbl", nullptr, nullptr);
    ASSERT_TRUE(r && r->samples);
    ASSERT_EQ(r->samples->size(), 1u);
    EXPECT_EQ(blackbox_values(*r->samples->front().tag_map), fit * 256);
    EXPECT_TRUE(sink.contains(fmt::format("{} main frames of log 0 ({} of them take no bytes beyond their marker)",
                                          frames - fit, frames - fit)));
}

// The real recordings, the longest of each reader among them, stay inside their budget: they
// read without its warning (blackbox logs, whose packed fields give more values than bytes, draw
// up to 1.4 bytes per byte of the file against the budget's 2 per byte).
TEST(BoundedReads, RealRecordingsStayInsideTheBudget) {
    const std::string data = VANTORIX_TEST_DATA_DIR;
    for (const char* name : {"blackbox/inav901_3logs.TXT", "blackbox/btfl_001.bbl", "blackbox/LOG00037.BFL",
                             "gopro/max-heromode.mp4", "filmit/filmit_gyro.mp4"}) {
        SCOPED_TRACE(name);
        auto file = filesystem::open_file(data + "/" + name);
        if (!file) {
            if (std::getenv("CI")) FAIL() << "missing recording";
            GTEST_SKIP() << "no recording";
        }
        vantorix::log::CaptureSink sink;
        auto r = TelemetryInput::parse_telemetry_stream(*file->stream, file->size, name, nullptr, nullptr);
        ASSERT_TRUE(r && r->samples);
        EXPECT_FALSE(sink.contains("decode budget"));
    }
}

}  // namespace
}  // namespace korvel
