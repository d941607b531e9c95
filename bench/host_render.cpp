// Render of the built bundle through the test host, as a host runs it: frames per second at 1080p
// and 4K in u8, u16 and f32 (the host's image allocation included), each against a memcpy of the
// output frame (the bandwidth limit of touching it once), and the first frame of a cold instance
// on the GoPro clip (loading its motion data, the recompute, the frame) against ffprobe reading the
// same clip. Each program prints its ratios at the end.

#include "peer_timing.hpp"

#include "vantorix/host/host.hpp"
#include "vantorix/platform/process.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vantorix::host;

struct Loaded {
    Host host;
    const OfxPlugin* plugin = nullptr;
    std::unique_ptr<Session> session;
};

Loaded& loaded() {
    static Loaded* l = [] {
        auto* l = new Loaded();
        auto module = Module::open(VANTORIX_BUNDLE_DIR);
        if (!module || module->plugin(0) == nullptr) {
            fmt::print(stderr, "cannot load the bundle: {}\n", module ? "no plug-in" : module.error());
            std::exit(1);
        }
        static Module keep = *module;
        l->plugin = module->plugin(0);
        l->session = std::make_unique<Session>(l->host, *l->plugin);
        l->session->set_host();
        l->session->load();
        l->session->describe();
        l->session->describe_in_context();
        return l;
    }();
    return *l;
}

const char* depth_name(int depth) {
    return depth == 0 ? "OfxBitDepthByte" : depth == 1 ? "OfxBitDepthShort" : "OfxBitDepthFloat";
}

// A fresh instance on the demo project, its clips at width x height in `depth`.
void open_instance(Loaded& l, int width, int height, const char* depth) {
    if (l.session->instance() != nullptr) l.session->destroy_instance();
    l.session->create_instance();
    for (const char* name : {"Source", "Output"}) {
        Clip* clip = l.session->instance()->find_clip(name);
        clip->spec.width = width;
        clip->spec.height = height;
        clip->spec.pixel_depth = depth;
        clip->region_of_definition = {0, 0, double(width), double(height)};
        clip->props.set("OfxImageEffectPropPixelDepth", std::string(depth));
        clip->props.set("OfxImageEffectPropFrameRate", 30.0);
        clip->props.set_all("OfxImageEffectPropFrameRange", {0.0, 59.0});
    }
    l.session->user_edit("gyrodata", Value(std::string(VANTORIX_DEMO_PROJECT)));
}

void BM_Render(benchmark::State& state) {
    Loaded& l = loaded();
    const int height = int(state.range(0)), width = height * 16 / 9;
    const char* depth = depth_name(int(state.range(1)));
    open_instance(l, width, height, depth);
    if (l.session->render(RenderArgs::at(0)).status != 0) {
        state.SkipWithError("the first render failed");
        return;
    }
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4 * (state.range(1) == 0 ? 1 : state.range(1) == 1 ? 2 : 4);
    std::vector<std::byte> from(bytes, std::byte{1}), to(bytes);
    int frame = 1;
    vantorix::bench::against_peer(
        state, "x_memcpy", [&] { benchmark::DoNotOptimize(l.session->render(RenderArgs::at(frame++ % 60)).status); },
        [&] {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::ClobberMemory();
        });
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render)
    ->ArgsProduct({{1080, 2160}, {0, 1, 2}})
    ->ArgNames({"height", "depth"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstFrameColdGoPro(benchmark::State& state) {
    Loaded& l = loaded();
    const std::string clip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    const auto ffprobe = vantorix::platform::find_on_search_path("ffprobe");
    if (!ffprobe) {
        state.SkipWithError("ffprobe is not installed");
        return;
    }
    const std::vector<std::string> args{"-v", "error", "-show_streams", "-show_format", clip};
    OfxStatus status = 0;
    vantorix::bench::against_peer(
        state, "x_ffprobe",
        [&] {
            // Destroying the instance lets the process-wide cache drop its Stabilizer: each
            // instance starts cold.
            if (l.session->instance() != nullptr) l.session->destroy_instance();
            l.session->create_instance();
            for (const char* name : {"Source", "Output"}) {
                Clip* c = l.session->instance()->find_clip(name);
                c->spec.width = 848;
                c->spec.height = 480;
                c->spec.pixel_depth = "OfxBitDepthByte";
                c->region_of_definition = {0, 0, 848, 480};
                c->props.set("OfxImageEffectPropPixelDepth", std::string("OfxBitDepthByte"));
                c->props.set("OfxImageEffectPropFrameRate", 30000.0 / 1001.0);
                c->props.set_all("OfxImageEffectPropFrameRange", {0.0, 314.0});
            }
            l.session->user_edit("gyrodata", Value(clip));
            status = l.session->render(RenderArgs::at(0)).status;
        },
        [&] { benchmark::DoNotOptimize(vantorix::platform::run_process(*ffprobe, args)); });
    if (status != 0) state.SkipWithError("the render failed");
}
BENCHMARK(BM_FirstFrameColdGoPro)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            for (const char* name : {"x_memcpy", "x_ffprobe"})
                if (auto it = r.counters.find(name); it != r.counters.end())
                    ratios.emplace_back(fmt::format("{}: {:.1f} {}", r.benchmark_name(), double(it->second), name));
        ConsoleReporter::ReportRuns(runs);
    }
    std::vector<std::string> ratios;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& line : reporter.ratios) fmt::print("{}\n", line);
    benchmark::Shutdown();
    return 0;
}
