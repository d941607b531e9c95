// Loading a collection-sized lens-profile tree, looking profiles up, and the per-frame lens lookup.
//
// The tree is generated here: 7,500 profiles of about the collection's average size (1.5 kB) in
// 60 folders, a fifth of them with a compatible setting, some with interpolations.

#include <vantorix/core/lens/lens_at_timestamp.hpp>
#include <vantorix/core/lens/lens_profile_database.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <malloc.h>
#include <new>
#include <map>
#include <string>
#include <vector>

// Live heap bytes, for the memory a loaded database holds.
std::atomic<std::int64_t> g_live_bytes{0};

// Counts the usable size of the block and not the requested one, because delete can ask malloc for
// the same figure again and the two then cancel out. A request for 0 bytes becomes 1, so a null
// pointer here always means that memory ran out. The standard array forms forward to this operator
// and are counted too.
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    g_live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // The size has to be read before the block is freed.
    g_live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
// Ignores the given size and forwards, so that the subtraction uses the same measure as the
// addition in new.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace vantorix::bench {
// Our own ten profiles alone, embedded into this program by the same step as the collection.
const vantorix::core::EmbeddedProfileTree& own_lens_profiles();
}  // namespace vantorix::bench

namespace {

using namespace vantorix::core;

// Owns everything the tree refers to. The entries hold the address and length of strings in texts,
// so this object must live as long as the tree is in use, and texts must stay a container that
// does not move its elements when it grows.
struct GeneratedTree {
    std::deque<std::string> texts;  // stable addresses for the spans
    std::vector<std::vector<EmbeddedEntry>> folders;
    std::vector<EmbeddedEntry> root;
    EmbeddedProfileTree tree;
};

// Builds one profile as JSON, varied through remainders of i so that the output is the same in
// each run. For i = 77, fx is 900 + 77 * 3.25 = 1150.25 and the first distortion coefficient is
// "0.0" followed by 1077, so 0.01077.
std::string profile_text(int folder, int i) {
    const double fx = 900.0 + (i % 97) * 3.25;
    std::string extra;
    // Each optional part begins with a comma because it is appended after the last fixed field, so
    // the JSON stays valid with none, one or both. In a folder of 125 profiles, 25 get a
    // compatible setting and 3 of those (0, 50 and 100) get interpolations as well.
    if (i % 5 == 0)
        extra = fmt::format(R"(,
  "compatible_settings": [{{"width": 3840, "height": 2160, "fps": 50.0, "identifier": "GEN-{}-{}-4K"}}])", folder, i);
    if (i % 50 == 0)
        extra += R"(,
  "interpolations": {"24": {"focal_length": 24.0}, "70": {"focal_length": 70.0, "camera_matrix": [[2800.0, 0.0, 960.0], [0.0, 2800.0, 540.0]]}})";
    // Doubled braces are literal ones for fmt. The interpolations text above does not pass through
    // a format call of its own, so its braces are single. The day is 1 + i % 28, which stays a
    // valid date.
    return fmt::format(R"({{
  "name": "Generated camera {0} lens {1} 1080p",
  "note": "",
  "calibrated_by": "bench",
  "camera_brand": "Brand{0}",
  "camera_model": "Model {1}",
  "lens_model": "Lens {2}",
  "camera_setting": "1080p {3}",
  "calib_dimension": {{"w": 1920, "h": 1080}},
  "orig_dimension": {{"w": 1920, "h": 1080}},
  "output_dimension": null,
  "frame_readout_time": {4},
  "gyro_lpf": null,
  "input_horizontal_stretch": 1.0,
  "input_vertical_stretch": 1.0,
  "num_images": {5},
  "fps": 29.97,
  "crop": null,
  "official": false,
  "asymmetrical": false,
  "fisheye_params": {{
    "RMS_error": 0.{6},
    "camera_matrix": [[{7}, 0.0, 960.5], [0.0, {7}, 540.25], [0.0, 0.0, 1.0]],
    "distortion_coeffs": [0.0{8}, -0.0{9}, 0.00{6}, -0.000{5}]
  }},
  "identifier": "GEN-{0}-{1}",
  "calibrator_version": "1.2.0",
  "date": "2026-01-{10:02}",
  "sync_settings": null,
  "distortion_model": "opencv_fisheye",
  "digital_lens": null,
  "use_opencv_fisheye": true,
  "focal_length": null,
  "crop_factor": null,
  "global_shutter": false{11}
}}
)",
                       folder, i, i % 13, 24 + i % 6, 10.0 + (i % 20) * 0.5, 10 + i % 40, 100 + i % 800,
                       fx, 1000 + i % 9000, 2000 + i % 7000, 1 + i % 28, extra);
}

// Built on the first call and deliberately kept until the program ends, so the addresses inside
// the tree stay valid for all benchmarks that share it.
const EmbeddedProfileTree& generated_tree() {
    static GeneratedTree* g = [] {
        auto* t = new GeneratedTree;
        // 60 x 125 = 7,500 profiles, the number BM_LoadAll reports as a literal.
        constexpr int kFolders = 60, kPerFolder = 125;
        t->folders.resize(kFolders);
        std::vector<std::string> folder_names;
        for (int f = 0; f < kFolders; ++f) folder_names.push_back(fmt::format("Maker{:02}", f));
        for (int f = 0; f < kFolders; ++f) {
            for (int i = 0; i < kPerFolder; ++i) {
                // This reference survives the next emplace_back because a deque does not move
                // existing elements when it grows at the end.
                const std::string& path = t->texts.emplace_back(fmt::format("{}/profile_{:04}.json", folder_names[f], i));
                const std::string& body = t->texts.emplace_back(profile_text(f, i));
                t->folders[f].push_back(EmbeddedEntry{
                    false, path, {reinterpret_cast<const unsigned char*>(body.data()), body.size()}, {}});
            }
            // Orders by the path text. The numbers are padded to four digits, so text order equals
            // number order.
            std::sort(t->folders[f].begin(), t->folders[f].end(),
                      [](const EmbeddedEntry& a, const EmbeddedEntry& b) { return a.path < b.path; });
        }
        // Runs after all folders are filled and sorted, so each root entry receives a finished
        // list of children.
        for (int f = 0; f < kFolders; ++f)
            t->root.push_back(EmbeddedEntry{true, t->texts.emplace_back(folder_names[f]), {}, t->folders[f]});
        t->tree.root = t->root;
        return t;
    }();
    return g->tree;
}

void BM_LoadAll(benchmark::State& state) {
    const auto& tree = generated_tree();
    std::size_t bytes = 0;
    // Two levels are enough here: the root holds folders and the folders hold files.
    for (const auto& folder : tree.root)
        for (const auto& e : folder.children) bytes += e.contents.size();
    // Each iteration loads into an empty database, and the time also includes destroying it.
    for (auto _ : state) {
        LensProfileDatabase db;
        db.load_all(tree);
        benchmark::DoNotOptimize(db.profiles.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["files"] = 7500;
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond);

// The compiled-in collection (our profiles and the converted lens database) against our ten
// profiles alone: load time as a ratio in the same run, and the heap each loaded database holds.
void BM_LoadCompiledInCollection(benchmark::State& state) {
    const auto& own = vantorix::bench::own_lens_profiles();
    std::int64_t held = 0, own_held = 0;
    std::size_t count = 0, own_count = 0;
    double ours_s = 0, peer_s = 0;
    // Both loads run in each iteration, one after the other, so they meet the same machine
    // conditions. The blocks end before the next clock reading, which puts the destruction of each
    // database into its own interval.
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            const std::int64_t before = g_live_bytes;
            LensProfileDatabase db;
            db.load_all();
            const auto found = db.get_by_id("lensdb:Canon/Canon EF 17-40mm f/4L USM/crop 1");
            benchmark::DoNotOptimize(found);
            // Read while the database is still alive, so the difference is what it holds after
            // loading and not the peak during the load. The lookup result is alive too and counts
            // with it.
            held = g_live_bytes - before;
            count = db.profiles.size();
        }
        const auto t1 = std::chrono::steady_clock::now();
        {
            const std::int64_t before = g_live_bytes;
            LensProfileDatabase db;
            db.load_all(own);
            benchmark::DoNotOptimize(db.get_by_id("Runcam-5Orange-wide-1920x1080@60000"));
            own_held = g_live_bytes - before;
            own_count = db.profiles.size();
        }
        const auto t2 = std::chrono::steady_clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
        ours_s += a;
        peer_s += b;
        // The reported time is that of the full collection alone; the load of the ten profiles
        // shows up through the ratios.
        state.SetIterationTime(a);
    }
    state.counters["profiles"] = double(count);
    state.counters["own_profiles"] = double(own_count);
    // A ratio of times summed over all iterations, whereas the heap figures and profile counts
    // come from the last one.
    state.counters["load_over_own_ten"] = peer_s > 0 ? ours_s / peer_s : 0.0;
    state.counters["heap_MB"] = double(held) / 1e6;
    state.counters["heap_over_own_ten"] = own_held > 0 ? double(held) / double(own_held) : 0.0;
}
BENCHMARK(BM_LoadCompiledInCollection)->UseManualTime()->Unit(benchmark::kMillisecond);

// Loads once and is shared by the lookup benchmarks. They call it before their loops, so the load
// stays out of the measured time.
const LensProfileDatabase& loaded_db() {
    static LensProfileDatabase* db = [] {
        auto* d = new LensProfileDatabase;
        d->load_all(generated_tree());
        return d;
    }();
    return *db;
}

void BM_GetByIdExact(benchmark::State& state) {
    const auto& db = loaded_db();
    // The identifier that profile_text gives to profile 77 of folder 31.
    for (auto _ : state) benchmark::DoNotOptimize(db.get_by_id("GEN-31-77"));
}
BENCHMARK(BM_GetByIdExact);

void BM_GetByIdPath(benchmark::State& state) {
    const auto& db = loaded_db();
    // The last file of the last folder, written with a backslash where the tree's own path has a
    // slash.
    for (auto _ : state) benchmark::DoNotOptimize(db.get_by_id("Maker59\\profile_0124.json"));
}
BENCHMARK(BM_GetByIdPath)->Unit(benchmark::kMicrosecond);

// The per-frame lookup with a lens position between two calibrated positions: the blend reads
// the profiles by reference.
void BM_LensProfileAtTimestamp(benchmark::State& state) {
    LensProfile p;
    p.calib_dimension = {1920, 1080};
    p.fisheye_params.camera_matrix = {{1000.0, 0.0, 960.0}, {0.0, 1000.0, 540.0}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.2, 0.3, 0.4};
    // The long name and the 20 settings make a profile costly to copy, so a copy per frame would
    // show in the result.
    p.name = std::string(200, 'n');
    p.compatible_settings.assign(20, JsonValue::object({{"width", 3840}, {"height", 2160}}));
    // Copied before p receives its interpolations, so neither of the two carries nested ones.
    LensProfile a = p, b = p;
    a.fisheye_params.camera_matrix[0][0] = 2400.0;
    b.fisheye_params.camera_matrix[0][0] = 3500.0;
    a.focal_length = 24.0;
    b.focal_length = 70.0;
    // The keys are the focal lengths times 1,000,000: 24.0 becomes 24000000.
    p.parsed_interpolations = {{24000000, a}, {70000000, b}};
    std::map<std::int64_t, double> positions;
    // Positions run from 24.0 to 24.0 + 459 * 0.1 = 69.9, so none lies outside the calibrated
    // range of 24 to 70. The keys advance by 33367 where t advances by 33.367, a factor of 1,000.
    for (int i = 0; i < 36000; ++i) positions[std::int64_t(i) * 33367] = 24.0 + (i % 460) * 0.1;
    std::map<std::int64_t, FrameLensParams> params;
    // Holds a pointer to p, which must outlive it.
    LensSnapshotView s{&p, 3840, 2160, 1.0, 1.0};
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lens_profile_at_timestamp(s, positions, params, t));
        t += 33.367;
        // Starts over before the positions run out: the last key, 35999 * 33367, corresponds to a
        // t of about 1,201,179.
        if (t > 1000000.0) t = 0.0;
    }
}
BENCHMARK(BM_LensProfileAtTimestamp);

}  // namespace

BENCHMARK_MAIN();
