// vantorix-unload-loop: loads the bundle, renders on a pool of threads of its own that lives as
// long as the process (as hosts keep theirs), destroys the instance, unloads the plug-in and
// closes the library, again and again in one process. A thread of the bundle left running in unmapped code crashes the process; the exit
// status says whether every cycle rendered. Deliberately not linked with oneTBB itself, so that
// the bundle's own copy (linked into the plug-in) is the one in use and closing the library could
// unmap it.
//
//   vantorix-unload-loop BUNDLE CLIP [--cycles N] [--threads T] [--frames F] [--width W] [--height H]
//                        [--keep-loaded] [--no-wgpu] [--passing-threads]
//
// (frames of W x H, 848 x 480 unless given, in 8 bits; --keep-loaded skips Unload and the close;
// --passing-threads renders each cycle on threads of its own that end before Unload, as a host
// whose render threads come and go, so that nothing of theirs keeps the library loaded;
// --no-wgpu sets NO_WGPU=1 before the first load, so that WebGPU stays off).
//
// Each cycle prints one line: "cycle N: F frames rendered, K threads, plug-in mapped yes|no,
// llvmpipe threads R while rendering, U after Unload" (llvmpipe's
// threads are what Mesa starts for WebGPU's OpenGL ES device); the last line names the
// threads that remain.

#include "vantorix/host/host.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vantorix::host;

// Whether a file whose name is `name` is mapped into this process.
bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with("/" + name)) return true;
    return false;
}

std::size_t llvmpipe_threads();

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::size_t llvmpipe_threads() {
    std::size_t n = 0;
    for (const auto& name : thread_names()) n += name.starts_with("llvmpipe");
    return n;
}

// The host's render threads: started once and kept for the whole process, as a host keeps its
// pool. The threads that joined oneTBB's arena are alive when the plug-in is unloaded, so its
// workers are too: that is the case a plug-in has to survive.
class RenderPool {
public:
    explicit RenderPool(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this](std::stop_token stop) {
                for (;;) {
                    std::function<void()> job;
                    {
                        std::unique_lock lock(mutex_);
                        if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
                        job = std::move(jobs_.front());
                        jobs_.pop_front();
                    }
                    job();
                    std::lock_guard lock(mutex_);
                    if (--pending_ == 0) idle_.notify_all();
                }
            });
    }
    int size() const { return static_cast<int>(threads_.size()); }
    // Runs every job on the pool, one per thread at a time, and waits for all of them.
    void run(std::vector<std::function<void()>> jobs) {
        std::unique_lock lock(mutex_);
        pending_ += static_cast<int>(jobs.size());
        for (auto& j : jobs) jobs_.push_back(std::move(j));
        wake_.notify_all();
        idle_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    int pending_ = 0;
    std::vector<std::jthread> threads_;  // last: stopped and joined first
};

// One cycle; false when a step failed (it says which).
bool cycle(RenderPool& pool, const fs::path& bundle, const std::string& clip, int frames, bool keep_loaded,
           bool passing_threads, int n, int width, int height) {
    auto module = Module::open(bundle);
    if (!module) {
        fmt::print(stderr, "cycle {}: {}\n", n, module.error());
        return false;
    }
    std::atomic<int> rendered{0};
    std::size_t while_rendering = 0;
    {
        Host host;
        Session session(host, *module->plugin(0));
        session.set_host();
        auto step = [&](const char* what, OfxStatus status, OfxStatus expected = 0) {
            if (status == expected) return true;
            fmt::print(stderr, "cycle {}: {} -> {}\n", n, what, status);
            return false;
        };
        if (!step("Load", session.load()) || !step("Describe", session.describe()) ||
            !step("DescribeInContext", session.describe_in_context()))
            return false;
        for (const auto& p : session.descriptor()->params.params)
            if (auto value = p->props.get("OfxParamPropDefault")) session.set_saved_value(p->name, *value);
        if (!step("CreateInstance", session.create_instance())) return false;
        for (const char* name : {"Source", "Output"}) {
            Clip& c = *session.instance()->find_clip(name);
            c.spec.width = width;
            c.spec.height = height;
            c.spec.pixel_depth = "OfxBitDepthByte";
            c.region_of_definition = {0, 0, double(width), double(height)};
            c.props.set("OfxImageEffectPropPixelDepth", std::string("OfxBitDepthByte"));
        }
        session.instance()->params.find("gyrodata")->value = clip;
        std::vector<std::function<void()>> jobs;
        for (int f = 0; f < pool.size() * frames; ++f)
            jobs.emplace_back([&, f] { rendered += session.render(RenderArgs::at(f)).status == 0; });
        if (passing_threads) {
            std::vector<std::jthread> passing;
            for (auto& job : jobs) passing.emplace_back(std::move(job));
        } else {
            pool.run(std::move(jobs));
        }
        while_rendering = llvmpipe_threads();
        if (!step("DestroyInstance", session.destroy_instance())) return false;
        if (!keep_loaded && !step("Unload", session.unload(), 14)) return false;
    }
    if (!keep_loaded) module->unload();  // closes the library: a host may unmap it now
    // Give the pool's workers time to wake and spin, as they do after a render.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fmt::print("cycle {}: {} frames rendered, {} threads, plug-in mapped {}, llvmpipe threads {} while rendering, {} "
               "after Unload\n",
               n, rendered.load(), thread_names().size(), mapped("Vantorix.ofx") ? "yes" : "no", while_rendering,
               llvmpipe_threads());
    std::fflush(stdout);
    return rendered == pool.size() * frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: vantorix-unload-loop BUNDLE CLIP [--cycles N] [--threads T] [--frames F] [--width W]"
                   " [--height H] [--keep-loaded] [--no-wgpu] [--passing-threads]\n",
                   stderr);
        return 2;
    }
    const fs::path bundle = argv[1];
    const std::string clip = argv[2];
    int cycles = 10, threads = 4, frames = 2, width = 848, height = 480;
    bool keep_loaded = false;
    bool no_wgpu = false;
    bool passing_threads = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&](int& out) {
            if (i + 1 >= argc) return false;
            out = std::atoi(argv[++i]);
            return out > 0 && out <= 10000;
        };
        if (arg == "--cycles" ? !number(cycles) : arg == "--threads" ? !number(threads)
            : arg == "--frames" ? !number(frames) : arg == "--width" ? !number(width) : arg == "--height" ? !number(height)
            : arg == "--keep-loaded" ? (keep_loaded = true, false) : arg == "--no-wgpu" ? (no_wgpu = true, false)
            : arg == "--passing-threads" ? (passing_threads = true, false) : true) {
            fmt::print(stderr, "vantorix-unload-loop: bad argument {}\n", arg);
            return 2;
        }
    }
    // Before any thread starts and before the plug-in first reads it.
    if (no_wgpu) setenv("NO_WGPU", "1", 1);
    RenderPool pool(threads);
    for (int n = 1; n <= cycles; ++n)
        if (!cycle(pool, bundle, clip, frames, keep_loaded, passing_threads, n, width, height)) return 1;
    std::string names;
    for (const auto& name : thread_names()) names += " " + name;
    fmt::print("threads left:{}\n", names);
    return 0;
}
