// Frames per second of the Render action through the test host, at 1080p and 4K in each pixel
// format the effect declares, against process_pixels called directly on the same Stabilizer with
// buffers of the same frame (the peer: everything Render adds is host calls and the cache lookup).
// The host keeps its images' buffers from frame to frame, as hosts do, so that their allocation
// is not counted as the plug-in's. And the first frame of a cold instance on the GoPro clip
// against the clip's telemetry load alone. Each counter is our time over the peer's, measured in
// the same run.

#include "instance.hpp"
#include "peer_timing.hpp"
#include "vantorix/core/filesystem/filesystem.hpp"
#include "vantorix/core/stabilizer/stabilizer.hpp"
#include "vantorix/host/host.hpp"
#include "vantorix/ofx/registry.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix_plugin.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vantorix;

const std::string kClip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

std::unique_ptr<ofx::Plugin> create() { return std::make_unique<plugin::VantorixPlugin>(); }
constexpr std::array<ofx::PluginDefinition, 1> kDefinitions{
    {{"vantorix_ofx::vantorix", "com.vantorix.stabilizer", 1, 2, &create}}};
int count() { return ofx::number_of_plugins(kDefinitions); }
OfxPlugin* get(int nth) { return ofx::get_plugin(kDefinitions, nth); }

struct Format {
    const char* depth;
    core::PixelType type;
    std::size_t pixel_bytes;
};
constexpr Format kFormats[] = {{"OfxBitDepthByte", core::PixelType::RgbaU8, 4},
                               {"OfxBitDepthShort", core::PixelType::RgbaU16, 8},
                               {"OfxBitDepthFloat", core::PixelType::RgbaF32, 16}};

// One host with one effect instance on the GoPro clip's telemetry.
struct Effect {
    host::Host host;
    host::Module module = host::Module::from_entry_points(&count, &get);
    host::Session session{host, *module.plugin(0)};

    Effect() {
        session.set_host();
        session.load();
        session.describe();
        session.describe_in_context();
        for (const auto& p : session.descriptor()->params.params)
            if (auto value = p->props.get("OfxParamPropDefault")) session.set_saved_value(p->name, *value);
        session.set_saved_value("gyrodata", kClip);
    }
    void size_clips(int w, int h, const char* depth) {
        for (const char* name : {"Source", "Output"}) {
            host::Clip& c = *session.instance()->find_clip(name);
            c.spec.width = w;
            c.spec.height = h;
            c.spec.pixel_depth = depth;
            c.region_of_definition = {0, 0, double(w), double(h)};
            c.props.set("OfxImageEffectPropFrameRate", 30000.0 / 1001.0);
            c.props.set_all("OfxImageEffectPropFrameRange", {0.0, 315.0});
            c.keep_images = true;
        }
    }
    plugin::InstanceData& record() {
        void* block = std::get<void*>(*session.instance()->props.get("OfxPropInstanceData"));
        return *static_cast<ofx::TypedInstanceBlock<plugin::InstanceRecord>*>(static_cast<ofx::InstanceBlock*>(block))->value;
    }
};

core::PixelBufferDesc buffer(std::vector<std::byte>& bytes, int w, int h, std::size_t pixel) {
    core::PixelBufferDesc d;
    d.data.value = core::PixelBufferRef::Cpu{bytes};
    d.size = {std::size_t(w), std::size_t(h)};
    d.stride = std::int64_t(std::size_t(w) * pixel);
    return d;
}

void BM_FirstRenderOfProcess(benchmark::State& state);
BENCHMARK(BM_FirstRenderOfProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Format& f = kFormats[state.range(2)];
    Effect e;
    e.session.create_instance();
    e.size_clips(w, h, f.depth);
    constexpr double kTime = 100;
    if (e.session.render(host::RenderArgs::at(kTime)).status != 0) {
        state.SkipWithError("the first render failed");
        return;
    }
    plugin::SharedStabilizer s;
    {
        std::lock_guard lock(e.record().stabilizers_mutex);
        s = *e.record().stabilizers.most_recent();
    }
    const std::int64_t ts = std::llround(kTime / (30000.0 / 1001.0) * 1e6);
    std::vector<std::byte> in(std::size_t(w) * std::size_t(h) * f.pixel_bytes), out(in.size());
    core::FrameBufferPair buffers{buffer(in, w, h, f.pixel_bytes), buffer(out, w, h, f.pixel_bytes)};
    buffers.input.rect = core::PixelBufferDesc::Rect{0, 0, std::size_t(w), std::size_t(h)};
    buffers.input.rotation = 0.0f;
    bool failed = false;
    bench::against_peer(
        state, "render_over_process_pixels",
        [&] { failed |= e.session.render(host::RenderArgs::at(kTime)).status != 0; },
        [&] { failed |= !core::process_pixels(*s, ts, buffers, f.type); });
    if (failed) state.SkipWithError("a frame failed");
    state.SetLabel(fmt::format("{}x{} {}", w, h, f.depth));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}})
    ->ArgsProduct({{3840}, {2160}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The first render of the process, which also loads the whole compiled-in lens collection (the
// clip's camera identifier is looked up), against a later instance's first frame, which finds the
// collection loaded. Once per run: only the first render of a process is cold.
void BM_FirstRenderOfProcess(benchmark::State& state) {
    bool failed = false;
    for (auto _ : state) {
        Effect cold;
        const double cold_s = bench::seconds([&] {
            cold.session.create_instance();
            cold.size_clips(848, 480, "OfxBitDepthByte");
            failed |= cold.session.render(host::RenderArgs::at(0)).status != 0;
        });
        Effect warm;
        const double warm_s = bench::seconds([&] {
            warm.session.create_instance();
            warm.size_clips(848, 480, "OfxBitDepthByte");
            failed |= warm.session.render(host::RenderArgs::at(0)).status != 0;
        });
        state.SetIterationTime(cold_s);
        state.counters["first_render_over_warm_first_frame"] = warm_s > 0 ? cold_s / warm_s : 0.0;
        state.counters["warm_first_frame_ms"] = warm_s * 1000.0;
    }
    if (failed) state.SkipWithError("a frame failed");
}

// A new instance (its own id, so nothing cached for it) rendering its first frame of the clip,
// against loading the clip's telemetry into a fresh Stabilizer with the same lens database.
void BM_FirstFrame(benchmark::State& state) {
    Effect e;
    e.session.create_instance();
    e.size_clips(848, 480, "OfxBitDepthByte");
    if (e.session.render(host::RenderArgs::at(0)).status != 0) {
        state.SkipWithError("the first render failed");
        return;
    }
    core::SharedLensDatabase db;
    {
        std::lock_guard lock(e.record().stabilizers_mutex);
        db = (*e.record().stabilizers.most_recent())->lens_db_handle();
    }
    bool failed = false;
    bench::against_peer(
        state, "first_frame_over_telemetry_load",
        [&] {
            e.session.destroy_instance();
            e.session.create_instance();
            e.size_clips(848, 480, "OfxBitDepthByte");
            failed |= e.session.render(host::RenderArgs::at(0)).status != 0;
        },
        [&] {
            core::Stabilizer s;
            s.set_lens_db(db);
            std::optional<core::VideoMetadata> md;
            failed |= !s.load_video_file(core::filesystem::path_to_url(kClip), md);
        });
    if (failed) state.SkipWithError("a frame failed");
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
