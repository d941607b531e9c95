// Cost of one mainEntry round trip through the binding (name lookup, typed action with its
// handles, the plug-in call, the result) with logging off, against a bare call of a function with
// the same signature through a pointer. Prints the ratio at the end.

#include "vantorix/host/host.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace vantorix::host;

// State shared by all the benchmarks here. The session is built on `host` and the two property
// sets are created through it, so `host` has to outlive them; it is declared first for that
// reason.
struct Loaded {
    Host host;
    const OfxPlugin* plugin = nullptr;
    std::unique_ptr<Session> session;
    PropertySet* in = nullptr;
    PropertySet* out = nullptr;
    const void* instance = nullptr;
};

Loaded& loaded() {
    // Allocated once and never deleted, so no teardown of the session or host runs during static
    // destruction.
    static Loaded* l = [] {
        auto* l = new Loaded();
        auto module = Module::open(VANTORIX_BUNDLE_DIR);
        if (!module || module->plugin(0) == nullptr) {
            fmt::print(stderr, "cannot load the bundle: {}\n", module ? "no plug-in" : module.error());
            std::exit(1);
        }
        l->plugin = module->plugin(0);
        l->session = std::make_unique<Session>(l->host, *l->plugin);
        // The order matters: an OFX plug-in must be given its host before any action reaches it,
        // and must be loaded before an instance is created.
        l->session->set_host();
        l->session->load();
        l->session->create_instance();
        // Kept as a raw handle so that the timed loops read a pointer instead of asking the
        // session for its instance each time.
        l->instance = l->session->instance()->handle();
        l->in = &l->host.create_property_set("in");
        l->out = &l->host.create_property_set("out");
        return l;
    }();
    return *l;
}

extern "C" __attribute__((noinline)) OfxStatus bare_entry(const char* action, const void* handle,
                                                          OfxPropertySetHandle in, OfxPropertySetHandle out) {
    // Marking each argument as used, together with noinline, makes the caller really pass all
    // four, as it must for the plug-in's entry.
    benchmark::DoNotOptimize(action);
    benchmark::DoNotOptimize(handle);
    benchmark::DoNotOptimize(in);
    benchmark::DoNotOptimize(out);
    return 14;
}

void BM_BareFunctionPointer(benchmark::State& state) {
    Loaded& l = loaded();
    // The volatile pointer is reloaded on each iteration, which stops the compiler from turning
    // the indirect call into a direct one.
    OfxPluginEntryPoint* volatile entry = &bare_entry;
    for (auto _ : state) benchmark::DoNotOptimize(entry("OfxImageEffectActionRender", l.instance, l.in->handle(), l.out->handle()));
}
BENCHMARK(BM_BareFunctionPointer);

void BM_MainEntryRender(benchmark::State& state) {
    Loaded& l = loaded();
    // The `handle()` calls are inside the loop here and in the bare case alike, so the ratio
    // compares like with like.
    for (auto _ : state)
        benchmark::DoNotOptimize(l.plugin->mainEntry("OfxImageEffectActionRender", l.instance, l.in->handle(), l.out->handle()));
}
BENCHMARK(BM_MainEntryRender);

void BM_MainEntryGetRegionOfDefinition(benchmark::State& state) {
    Loaded& l = loaded();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            l.plugin->mainEntry("OfxImageEffectActionGetRegionOfDefinition", l.instance, l.in->handle(), l.out->handle()));
}
BENCHMARK(BM_MainEntryGetRegionOfDefinition);

// The OFX standard defines no action of this name, so this times how the entry point answers a
// name it does not know.
void BM_MainEntryUnregisteredName(benchmark::State& state) {
    Loaded& l = loaded();
    for (auto _ : state)
        benchmark::DoNotOptimize(l.plugin->mainEntry("OfxActionNoSuchThing", l.instance, l.in->handle(), l.out->handle()));
}
BENCHMARK(BM_MainEntryUnregisteredName);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keeps one time per benchmark name, a later run replacing an earlier one. The times are
        // in each benchmark's own unit, so the ratios hold only while all of them use the same
        // one, here the default.
        for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        // Passing a custom reporter replaces the default one, so the base call is what still
        // prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A filter on the command line can leave the bare call out; then there is nothing to divide by
    // and no ratios are printed. With a bare call of 2 ns, an entry of 50 ns prints as 25.0x.
    const auto bare = reporter.times.find("BM_BareFunctionPointer");
    if (bare != reporter.times.end() && bare->second > 0)
        for (const auto& [name, time] : reporter.times)
            if (name != bare->first) fmt::print("{}: {:.1f}x the bare call\n", name, time / bare->second);
    benchmark::Shutdown();
    return 0;
}
