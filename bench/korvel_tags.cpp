// Cost of the tag model on the road of a file: filling per-sample tag maps, typed lookups, the
// first (decoding) access of a raw value against a plain decode loop of the same bytes, and the
// float text forms against fmt's own shortest formatting.

#include "korvel/tags/tags.hpp"
#include "korvel/util/float_text.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <random>

namespace {

using namespace korvel;

// The fixed seed gives every run the same bytes. Each unit of n is 16 bytes, so 200 makes 3,200
// bytes, which parse_series reads as 400 records of 8 bytes.
std::vector<std::uint8_t> series_bytes(std::size_t n) {
    std::vector<std::uint8_t> b(n * 8 * sizeof(std::int16_t));
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Decodes whole 8-byte records of four big-endian i16 values (time, x, y, z), widened to double. A
// tail shorter than 8 bytes stays unread and is not an error, and empty input gives an empty list.
IoResult<Vec_TimeVector3_f64> parse_series(ByteCursor& c) {
    Vec_TimeVector3_f64 out;
    out.reserve(c.remaining() / 8);
    // This check covers the four 2-byte reads below, which is why their results are dereferenced
    // without a test of their own.
    while (c.remaining() >= 8) {
        TimeVector3<double> v;
        v.t = static_cast<double>(*c.read_i16_be());
        v.x = *c.read_i16_be();
        v.y = *c.read_i16_be();
        v.z = *c.read_i16_be();
        out.push_back(v);
    }
    return out;
}

// One GoPro-like sample: a dozen groups of small tags and a raw motion series.
GroupedTagMap make_sample(const std::vector<std::uint8_t>& series) {
    GroupedTagMap map;
    // Four groups with four distinct keys each give 16 small tags. The keys must differ within a
    // group, since k is all that separates them.
    for (TagGroup g : {TagGroup::Default, TagGroup::Exposure, TagGroup::Lens, TagGroup::Imager}) {
        for (std::uint32_t k = 0; k < 4; ++k)
            insert_tag(map, {g, TagKey::unknown(0x41414141 + k), std::nullopt, "setting",
                             TagValue::decoded(format_debug<double>, 1.0 + k)});
    }
    // Two motion groups with four tags each add 8 more. The series goes in as raw bytes together
    // with its parser, so filling the map does not pay for the decode.
    for (TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
        insert_tag(map, {g, TagKey::Data, std::nullopt, "data", TagValue::raw<Vec_TimeVector3_f64>(format_debug<Vec_TimeVector3_f64>, parse_series, series)});
        insert_tag(map, {g, TagKey::Scale, std::nullopt, "scale", TagValue::decoded(format_debug<double>, 418.0)});
        insert_tag(map, {g, TagKey::Unit, std::nullopt, "unit", TagValue::decoded(format_string, std::string("rad/s"))});
        insert_tag(map, {g, TagKey::Orientation, std::nullopt, "orientation", TagValue::decoded(format_string, std::string("ZXY"))});
    }
    return map;
}

void BM_FillSampleMap(benchmark::State& state) {
    const auto series = series_bytes(200);
    for (auto _ : state) {
        auto m = make_sample(series);
        benchmark::DoNotOptimize(m);
    }
    // 4 x 4 settings plus 2 x 4 motion tags make 24. Change this number together with make_sample,
    // or the items per second will be wrong.
    state.SetItemsProcessed(state.iterations() * 24);  // tags
}
BENCHMARK(BM_FillSampleMap);

void BM_LookupDecoded(benchmark::State& state) {
    const auto series = series_bytes(200);
    const auto m = make_sample(series);
    // Scale and unit were stored already decoded, so the loop times the group and key search plus
    // the type check, with no parsing.
    for (auto _ : state) {
        const double* s = tag_value_as<double>(m, TagGroup::Gyroscope, TagKey::Scale);
        const std::string* u = tag_value_as<std::string>(m, TagGroup::Gyroscope, TagKey::Unit);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(u);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LookupDecoded);

// First access: decode the raw series once (value built fresh each iteration, outside timing).
void BM_LazyFirstAccess(benchmark::State& state) {
    const auto series = series_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A value keeps its decoded form after the first access, so reusing one across iterations
        // would time a cached read from the second iteration on.
        TagValue v = TagValue::raw<Vec_TimeVector3_f64>(format_debug<Vec_TimeVector3_f64>, parse_series, series);
        state.ResumeTiming();
        benchmark::DoNotOptimize(v.get_as<Vec_TimeVector3_f64>());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(series.size()));
}
BENCHMARK(BM_LazyFirstAccess)->Arg(200)->Arg(10000);

// Peer: the same decode with no tag model around it.
void BM_PlainDecode(benchmark::State& state) {
    const auto series = series_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // parse_series consumes the cursor, so each iteration needs a new one; a reused cursor
        // would have nothing left to decode.
        ByteCursor c(series);
        auto r = parse_series(c);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(series.size()));
}
BENCHMARK(BM_PlainDecode)->Arg(200)->Arg(10000);

void BM_CachedAccess(benchmark::State& state) {
    const auto series = series_bytes(200);
    const auto m = make_sample(series);
    (void)tag_value_as<Vec_TimeVector3_f64>(m, TagGroup::Gyroscope, TagKey::Data);
    // The access before the loop has already decoded the series, so this times the lookup of the
    // kept result.
    for (auto _ : state) benchmark::DoNotOptimize(tag_value_as<Vec_TimeVector3_f64>(m, TagGroup::Gyroscope, TagKey::Data));
}
BENCHMARK(BM_CachedAccess);

// The seed is fixed, so both formatting benchmarks below work on the same 4,096 values and their
// times can be compared.
std::vector<double> random_doubles() {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> d(-1e4, 1e4);
    std::vector<double> v(4096);
    for (auto& x : v) x = d(rng);
    return v;
}

void BM_FormatDebugF64(benchmark::State& state) {
    const auto v = random_doubles();
    std::size_t i = 0;
    // The mask wraps the index because the list length is a power of two: 4095 is followed by 4096
    // & 4095 = 0. Another length needs another way to wrap.
    for (auto _ : state) benchmark::DoNotOptimize(format_f64_debug(v[i++ & 4095]));
}
BENCHMARK(BM_FormatDebugF64);

void BM_FmtShortestF64(benchmark::State& state) {
    const auto v = random_doubles();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fmt::format("{}", v[i++ & 4095]));
}
BENCHMARK(BM_FmtShortestF64);

}  // namespace

BENCHMARK_MAIN();
