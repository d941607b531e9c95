// Reading a GoPro clip end to end (window, probe, box tree, every GPMF sample, IMU samples) against
// ExifTool extracting the same embedded metadata (`exiftool -ee`) in the same run.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/gopro/klv.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

const std::string kClip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
const std::string kRaw = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/hero6.raw";

void BM_KorvelReadClip(benchmark::State& state) {
    std::size_t records = 0;
    for (auto _ : state) {
        auto file = korvel::filesystem::open_file(kClip);
        if (!file) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        auto input = korvel::TelemetryInput::parse_telemetry_stream(*file->stream, file->size, kClip, nullptr, nullptr);
        if (!input || !input->samples) {
            state.SkipWithError("the clip did not parse");
            return;
        }
        const auto imu = korvel::collect_imu_samples(*input, std::string("XYZ"));
        records = imu.size();
        benchmark::DoNotOptimize(imu.data());
    }
    state.counters["imu_records"] = double(records);
}
BENCHMARK(BM_KorvelReadClip)->Unit(benchmark::kMillisecond);

// The peer: ExifTool decoding every embedded GPMF sample of the same file.
void BM_ExifToolReadClip(benchmark::State& state) {
    const std::string command = "exiftool -ee -n -q '" + kClip + "' > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("exiftool failed");
            return;
        }
    }
}
BENCHMARK(BM_ExifToolReadClip)->Unit(benchmark::kMillisecond)->Iterations(5);

// The walk alone over one camera payload, values decoded.
void BM_ParseGpmfPayload(benchmark::State& state) {
    auto bytes = korvel::filesystem::read_whole_file(kRaw);
    if (!bytes) {
        state.SkipWithError("cannot read the payload");
        return;
    }
    for (auto _ : state) {
        auto map = korvel::gopro::parse_gpmf(std::span<const std::uint8_t>(*bytes).subspan(8), korvel::TagGroup::Default, false);
        for (auto& [group, tags] : *map)
            for (auto& [key, tag] : tags) benchmark::DoNotOptimize(tag.value.formatted_value());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes->size()));
}
BENCHMARK(BM_ParseGpmfPayload);

}  // namespace

BENCHMARK_MAIN();
