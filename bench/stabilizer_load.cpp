// Loading a clip into a Stabilizer, beside peers measured in the same run:
// - the GoPro MAX clip from cold (a new Stabilizer) to its first processed 848x480 frame on the
//   CPU, against the telemetry parse of the same file alone ("vs_parse_only");
// - a project file holding an hour of 1 kHz motion data read by the project reader (motion
//   installed, integrated, smoothed, zoomed, snapshot taken), against decoding its `file_metadata`
//   value alone ("vs_decode_only"). VANTORIX_BENCH_MINUTES shortens the recording.

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/motion/telemetry_file.hpp>
#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/core/stabilizer/project_file.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>

#include "hour_record.hpp"
#include "peer_timing.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

namespace core = vantorix::core;
const std::string kClip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

using vantorix::bench::against_peer;

void BM_ClipColdToFirstFrame(benchmark::State& state) {
    std::vector<std::byte> in(848 * 480 * 4, std::byte{128}), out(in.size());
    const std::string url = core::filesystem::path_to_url(kClip);
    against_peer(
        state, "vs_parse_only",
        [&] {
            core::Stabilizer s;
            std::optional<core::VideoMetadata> md;
            if (!s.load_video_file(url, md)) state.SkipWithError("the clip did not load");
            s.recompute_all();
            core::FrameBufferPair b;
            b.input.data.value = core::PixelBufferRef::Cpu{in};
            b.input.size = {848, 480};
            b.input.stride = 848 * 4;
            b.output.data.value = core::PixelBufferRef::Cpu{out};
            b.output.size = {848, 480};
            b.output.stride = 848 * 4;
            auto frame = core::process_pixels(s, 0, b, core::PixelType::RgbaU8);
            benchmark::DoNotOptimize(frame);
        },
        [&] {
            auto md = core::parse_telemetry_file(url, std::nullopt, 848, 480, 29.97, nullptr, nullptr);
            benchmark::DoNotOptimize(md);
        });
}
BENCHMARK(BM_ClipColdToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// A project of an hour-long clip at 30 fps with 1 kHz gyro and accelerometer samples.
const std::string& hour_project() {
    static const std::string text = [] {
        core::Stabilizer s;
        const double ms = vantorix::bench::minutes() * 60'000.0;
        {
            auto p = s.params().write();
            p->fps = 30.0;
            p->duration_ms = ms;
            p->frame_count = static_cast<std::uint64_t>(ms * 30.0 / 1000.0);
            p->video_size = p->size = p->output_size = p->requested_output_size = {1920, 1080};
        }
        core::FileMetadata md = vantorix::bench::hour_record();
        {
            auto g = s.gyro().write();
            g->duration_ms = ms;
            g->file_metadata = std::move(md);
        }
        return s.export_project_data().value();
    }();
    return text;
}

void BM_HourProjectLoad(benchmark::State& state) {
    const std::string& text = hour_project();
    const std::string value = core::json::parse(text).value()["gyro_source"]["file_metadata"].get<std::string>();
    against_peer(
        state, "vs_decode_only",
        [&] {
            core::Stabilizer s;
            bool no_video = false;
            auto r = core::load_gyro_data(s, text, std::nullopt, nullptr, no_video);
            benchmark::DoNotOptimize(r);
        },
        [&] {
            auto md = core::project::decode_compressed_value(value);
            benchmark::DoNotOptimize(md);
        });
}
BENCHMARK(BM_HourProjectLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
