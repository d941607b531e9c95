// The GPU back ends' shared set-up: switches, processing key and checksums, the per-thread
// processor caches with their hand-off at thread exit, `init_backends` and the GPU frame back end.

#include <vantorix/gpu/setup.hpp>

#include <vantorix/platform/file.hpp>
#include <vantorix/platform/log.hpp>

#include <fmt/format.h>
#include <zlib.h>

#ifdef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantorix::gpu {

namespace {

constexpr const char* kLogTarget = "vantorix_core::stabilization";

// ---- switches

struct Switches {
    const SwitchSettings read = read_switch_settings(platform::environment);
    std::atomic<bool> opencl_off{read.opencl_off};
    std::atomic<bool> webgpu_off{read.webgpu_off};
    std::atomic<std::uint64_t> device_types{read.device_types};
    std::atomic<std::uint64_t> fallback_type{read.fallback_type};
    std::atomic<bool> webgpu_software{read.webgpu_software};
    std::atomic<bool> warned{false};
};

Switches& switches() {
    static Switches s;  // a static object, not a heap one: nothing to report at exit
    return s;
}

// ---- the installed arms

struct ArmList {
    std::mutex lock;
    std::shared_ptr<const GpuArms> arms = std::make_shared<const GpuArms>();
};
ArmList& arm_list() {
    static ArmList list;
    return list;
}

std::atomic<CudaDeviceQuery> g_cuda_device_query{nullptr};

// ---- bytes of the checksum

struct Crc {
    std::uint32_t value = 0;
    void bytes(const void* p, std::size_t n) { value = crc32({static_cast<const std::uint8_t*>(p), n}, value); }
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        bytes(b, 8);
    }
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        bytes(b, 4);
    }
    void handle(const void* p) { u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
};

std::string_view interpolation_name(Interpolation i) {
    switch (static_cast<int>(i)) {
        case 2: return "Bilinear";
        case 4: return "Bicubic";
        default: return "Lanczos4";
    }
}

// ---- hand-offs of ended threads' caches

struct HandOffs {
    struct Release {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock;
    std::vector<Release> running;
    std::size_t started = 0;

    // Starts a thread that releases `entries`; joins the release threads that have finished. When
    // no thread can be started the entries are released here.
    void start(std::unique_ptr<ProcessorCache::Entries> entries);
    void join_all();
    // At the library's close (or the process's exit) no release thread may outlive the code it runs.
    ~HandOffs() { join_all(); }
};

// Static objects, not heap ones kept for the process: a host that loads and unloads the bundle
// again and again would otherwise keep one of each per load.
HandOffs& hand_offs() {
    static HandOffs h;
    return h;
}

struct LiveCaches {
    std::mutex lock;
    std::set<ProcessorCache*> caches;
};
LiveCaches& live_caches() {
    static LiveCaches l;
    return l;
}

// An ended thread's cache: out of the live ones, its processors handed off, the cache itself gone.
void end_thread_cache(ProcessorCache* cache);

#ifdef _WIN32
// MinGW's emulated thread-local storage may be gone when a thread-local object's destructor runs
// (seen when the thread also ran oneTBB work), so the cache hangs on a POSIX thread key there,
// whose destructor gets the pointer itself. The key is deleted when the library closes: a thread
// that ends later hands nothing off (Unload has released every cache's processors already).
struct CacheKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, [](void* c) { end_thread_cache(static_cast<ProcessorCache*>(c)); }) == 0;
    ~CacheKey() {
        if (made) pthread_key_delete(key);
    }
};
CacheKey& cache_key() {
    static CacheKey k;
    return k;
}
ProcessorCache* current_cache() { return cache_key().made ? static_cast<ProcessorCache*>(pthread_getspecific(cache_key().key)) : nullptr; }
void set_current_cache(ProcessorCache* c) {
    if (cache_key().made) pthread_setspecific(cache_key().key, c);
}
#else
// The calling thread's cache: made on first use, handed off when the thread ends. (The dynamic
// loader keeps the library mapped until every such destructor has run.)
struct ThreadCacheHolder {
    ProcessorCache* cache = nullptr;
    ~ThreadCacheHolder() {
        if (cache) end_thread_cache(std::exchange(cache, nullptr));
    }
};
thread_local ThreadCacheHolder t_cache;
ProcessorCache* current_cache() { return t_cache.cache; }
void set_current_cache(ProcessorCache* c) { t_cache.cache = c; }
#endif

}  // namespace

// ---- the cache's entries

struct ProcessorCache::Entries {
    struct Entry {
        std::uint32_t key;
        std::uint64_t last_used;
        std::unique_ptr<GpuProcessor> processor;
    };
    std::vector<Entry> list;
    std::uint64_t clock = 0;

    Entry* find(std::uint32_t key) {
        for (auto& e : list)
            if (e.key == key) return &e;
        return nullptr;
    }
};

namespace {

void HandOffs::start(std::unique_ptr<ProcessorCache::Entries> entries) {
    if (!entries || entries->list.empty()) return;
    std::lock_guard g(lock);
    std::erase_if(running, [](Release& r) {
        if (!r.done->load(std::memory_order_acquire)) return false;
        r.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([e = std::move(entries), done]() mutable {
            e.reset();
            done->store(true, std::memory_order_release);
        });
        running.push_back({std::move(t), std::move(done)});
        ++started;
    } catch (const std::system_error&) {
        // No thread to be had: the ending thread releases them itself (the lambda owned them and
        // is gone with the failed start).
    }
}

void HandOffs::join_all() {
    std::vector<Release> joining;
    {
        std::lock_guard g(lock);
        joining.swap(running);
    }
    for (auto& r : joining)
        if (r.thread.joinable()) r.thread.join();
}

void end_thread_cache(ProcessorCache* cache) {
    {
        std::lock_guard g(live_caches().lock);
        live_caches().caches.erase(cache);
    }
    auto entries = cache->take_all();
    delete cache;
    hand_offs().start(std::move(entries));
}

}  // namespace

// ---- switches

bool BackendSwitches::opencl_off() { return switches().opencl_off.load(std::memory_order_acquire); }
bool BackendSwitches::webgpu_off() { return switches().webgpu_off.load(std::memory_order_acquire); }
std::uint64_t BackendSwitches::opencl_device_types() { return switches().device_types.load(std::memory_order_acquire); }
std::uint64_t BackendSwitches::opencl_fallback_type() { return switches().fallback_type.load(std::memory_order_acquire); }
void BackendSwitches::set_opencl_off(bool off) { switches().opencl_off.store(off, std::memory_order_release); }
void BackendSwitches::set_webgpu_off(bool off) { switches().webgpu_off.store(off, std::memory_order_release); }
bool BackendSwitches::webgpu_software_adapters() { return switches().webgpu_software.load(std::memory_order_acquire); }
void BackendSwitches::set_webgpu_software_adapters(bool offered) {
    switches().webgpu_software.store(offered, std::memory_order_release);
}
void BackendSwitches::set_opencl_device_types(std::uint64_t mask, std::uint64_t fallback_type) {
    switches().device_types.store(mask, std::memory_order_release);
    switches().fallback_type.store(fallback_type, std::memory_order_release);
}

void BackendSwitches::log_unknown_values() {
    Switches& s = switches();
    if (s.warned.exchange(true)) return;
    for (const std::string& line : s.read.warnings) VX_WARN("vantorix_core::gpu", "{}", line);
}

SwitchSettings read_switch_settings(const std::function<std::optional<std::string>(const char*)>& lookup) {
    SwitchSettings s;
    s.device_types = kDeviceTypeGpu | kDeviceTypeAccelerator;
    s.fallback_type = kDeviceTypeGpu;
    const auto value = [&](const char* name) {
        auto v = lookup(name);
        return v && !v->empty() ? v : std::nullopt;
    };
    s.opencl_off = value("NO_OPENCL").has_value();
    s.webgpu_off = value("NO_WGPU").has_value();
    if (const auto devices = value("VANTORIX_OPENCL_DEVICES")) {
        if (const auto mask = BackendSwitches::parse_device_types(*devices)) {
            s.device_types = *mask;
            s.fallback_type = (*mask & kDeviceTypeGpu) ? kDeviceTypeGpu : *mask;
        } else {
            s.warnings.push_back(fmt::format(
                "VANTORIX_OPENCL_DEVICES holds {:?}, a value it does not take (\"all\", or \"gpu\", \"cpu\" and "
                "\"accelerator\" joined by \"+\" such as \"cpu+gpu\", in lower case); GPUs and accelerators are used",
                *devices));
        }
    }
    if (const auto adapters = value("VANTORIX_WGPU_ADAPTERS")) {
        if (*adapters == "all")
            s.webgpu_software = true;
        else
            s.warnings.push_back(fmt::format(
                "VANTORIX_WGPU_ADAPTERS holds {:?}, a value it does not take (only \"all\", in lower case); software "
                "adapters are left out",
                *adapters));
    }
    return s;
}

std::optional<std::uint64_t> BackendSwitches::parse_device_types(std::string_view text) {
    if (text == "all") return kDeviceTypeAll;
    std::uint64_t mask = 0;
    for (;;) {
        const auto plus = text.find('+');
        const std::string_view word = text.substr(0, plus);
        if (word == "gpu") mask |= kDeviceTypeGpu;
        else if (word == "cpu") mask |= kDeviceTypeCpu;
        else if (word == "accelerator") mask |= kDeviceTypeAccelerator;
        else return std::nullopt;  // also an empty word
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    if (mask == 0) return std::nullopt;
    return mask;
}

// ---- key and checksums

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous) {
    uLong crc = previous;
    // zlib takes at most 4 GiB per call
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = ::crc32(crc, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return static_cast<std::uint32_t>(crc);
}

void set_cuda_device_query(CudaDeviceQuery query) { g_cuda_device_query.store(query, std::memory_order_release); }

std::uint32_t checksum(const PixelBufferDesc& d) {
    Crc c;
    c.u64(d.size.first);
    c.u64(d.size.second);
    c.u64(static_cast<std::uint64_t>(d.stride));
    if (d.rect)
        for (const std::size_t v : *d.rect) c.u64(v);
    std::visit(
        [&](const auto& ref) {
            using T = std::decay_t<decltype(ref)>;
            if constexpr (std::is_same_v<T, PixelBufferRef::OpenCL>) {
                if (!d.copied_per_frame) c.handle(ref.texture);
                c.handle(ref.queue);
            } else if constexpr (std::is_same_v<T, PixelBufferRef::DirectX11>) {
                if (!d.copied_per_frame) c.handle(ref.texture);
                c.handle(ref.device);
                c.handle(ref.device_context);
            } else if constexpr (std::is_same_v<T, PixelBufferRef::OpenGL>) {
                if (!d.copied_per_frame) c.u32(ref.texture);
                c.handle(ref.context);
            } else if constexpr (std::is_same_v<T, PixelBufferRef::Vulkan>) {
                if (!d.copied_per_frame) c.handle(ref.texture);
                c.handle(ref.instance);
                c.handle(ref.device);
                c.handle(ref.physical_device);
            } else if constexpr (std::is_same_v<T, PixelBufferRef::CUDABuffer>) {
                if (!d.copied_per_frame) c.handle(ref.buffer);
                const auto query = g_cuda_device_query.load(std::memory_order_acquire);
                c.u32(static_cast<std::uint32_t>(query ? query() : 0));
            }
        },
        d.data.value);
    return c.value;
}

std::uint32_t buffers_key(const FrameBufferPair& buffers) {
    Crc c;
    c.u32(checksum(buffers.input));
    c.u32(checksum(buffers.output));
    return c.value;
}

std::uint64_t thread_number() { return log::thread_number(); }

std::string_view pixel_type_name(PixelType type) {
    switch (type) {
        case PixelType::RgbaU8: return "RgbaU8";
        case PixelType::RgbaU16: return "RgbaU16";
        case PixelType::RgbaF16: return "RgbaF16";
        case PixelType::RgbaF32: return "RgbaF32";
    }
    return "?";
}

std::string processing_cache_key(const Stabilization& s, const FrameBufferPair& buffers, PixelType type) {
    const auto& c = s.compute;
    return fmt::format("{}|{}|{}|{}|{}|({}, {})|({}, {})|{}|{}|ThreadId({})", buffers_key(buffers),
                       distortion_model_name(c.lens_model),
                       c.digital_lens ? distortion_model_name(*c.digital_lens) : std::string_view(),
                       static_cast<int>(s.interpolation), s.kernel_flags, s.size.first, s.size.second,
                       s.output_size.first, s.output_size.second, interpolation_name(s.interpolation), pixel_type_name(type),
                       thread_number());
}

std::uint32_t processing_cache_key_hash(const Stabilization& s, const FrameBufferPair& buffers, PixelType type) {
    const std::string text = processing_cache_key(s, buffers, type);
    return crc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// ---- arms

void install_gpu_arms(GpuArms arms) {
    std::erase(arms, nullptr);
    auto list = std::make_shared<const GpuArms>(std::move(arms));
    std::lock_guard g(arm_list().lock);
    arm_list().arms = std::move(list);
}

std::shared_ptr<const GpuArms> gpu_arms() {
    std::lock_guard g(arm_list().lock);
    return arm_list().arms;
}

namespace {
std::shared_ptr<GpuArm> arm_of(const GpuArms& arms, BackendKind kind) {
    for (const auto& arm : arms)
        if (arm->kind() == kind) return arm;
    return nullptr;
}
}  // namespace

std::shared_ptr<GpuArm> installed_arm(BackendKind kind) { return arm_of(*gpu_arms(), kind); }

// ---- the cache

ProcessorCache::ProcessorCache() : entries_(std::make_unique<Entries>()) {}
ProcessorCache::~ProcessorCache() = default;

bool ProcessorCache::contains(std::uint32_t key) const {
    std::lock_guard g(lock_);
    return entries_->find(key) != nullptr;
}

bool ProcessorCache::is_empty() const {
    std::lock_guard g(lock_);
    return entries_->list.empty();
}

std::size_t ProcessorCache::size() const {
    std::lock_guard g(lock_);
    return entries_->list.size();
}

void ProcessorCache::insert(std::uint32_t key, std::unique_ptr<GpuProcessor> processor) {
    std::unique_ptr<GpuProcessor> released;  // released after the lock
    std::lock_guard g(lock_);
    auto& list = entries_->list;
    if (auto* e = entries_->find(key)) {
        released = std::exchange(e->processor, std::move(processor));
        e->last_used = ++entries_->clock;
        return;
    }
    if (list.size() >= kCapacity) {
        auto oldest = std::min_element(list.begin(), list.end(),
                                       [](const auto& a, const auto& b) { return a.last_used < b.last_used; });
        released = std::move(oldest->processor);
        list.erase(oldest);
    }
    list.push_back({key, ++entries_->clock, std::move(processor)});
}

void ProcessorCache::erase(std::uint32_t key) {
    std::unique_ptr<GpuProcessor> released;
    std::lock_guard g(lock_);
    auto& list = entries_->list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->key == key) {
            released = std::move(it->processor);
            list.erase(it);
            return;
        }
}

void ProcessorCache::clear() {
    std::vector<Entries::Entry> released;
    std::lock_guard g(lock_);
    released.swap(entries_->list);
}

std::unique_ptr<ProcessorCache::Entries> ProcessorCache::take_all() {
    auto out = std::make_unique<Entries>();
    std::lock_guard g(lock_);
    out->list.swap(entries_->list);
    return out;
}

std::optional<std::expected<ProcessedFrame, CoreError>> ProcessorCache::process_frame(
    std::uint32_t key, std::string_view key_text, std::string_view backend_name, const FrameBufferPair& buffers,
    const FrameTransform& transform, std::span<const std::uint8_t> drawing, ProcessedFrame result,
    std::string& failure) {
    std::unique_lock g(lock_);
    auto* e = entries_->find(key);
    if (!e) return std::unexpected(CoreError::NoCachedGpuInstance{std::string(key_text)});
    e->last_used = ++entries_->clock;
    GpuProcessor* processor = e->processor.get();
    g.unlock();  // only its own thread uses the cache, so the entry stays while it runs
    auto done = processor->process_frame(buffers, transform, drawing);
    if (!done) {
        failure = std::move(done.error());
        erase(key);
        return std::nullopt;
    }
    result.backend = std::string(backend_name);
    return result;
}

ProcessorCache& thread_cache() {
    ProcessorCache* cache = current_cache();
    if (!cache) {
        cache = new ProcessorCache;
        set_current_cache(cache);
        std::lock_guard g(live_caches().lock);
        live_caches().caches.insert(cache);
    }
    return *cache;
}

void release_thread_caches() {
    std::vector<std::unique_ptr<ProcessorCache::Entries>> taken;
    {
        std::lock_guard g(live_caches().lock);
        for (ProcessorCache* c : live_caches().caches) taken.push_back(c->take_all());
    }
    taken.clear();  // the processors are released here, outside the registry's lock
}

void wait_for_processor_hand_offs() { hand_offs().join_all(); }

std::size_t processor_hand_offs_started() {
    std::lock_guard g(hand_offs().lock);
    return hand_offs().started;
}

// ---- init_backends

namespace {

std::string geometry(const PixelBufferDesc& d) { return fmt::format("({}, {}, {})", d.size.first, d.size.second, d.stride); }

std::string failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "Any { .. }";
}

// One attempt of an arm: the processor, or nothing after logging why.
std::unique_ptr<GpuProcessor> attempt(GpuArm& arm, Stabilization& s, std::int64_t t, const FrameBufferPair& buffers,
                                      PixelType type) {
    try {
        const FrameTransform frame = frame_kernel_params(s, t, buffers, type);
        const ProcessorRequest request{frame.kernel_params, type, s.compute.lens_model, s.compute.digital_lens,
                                       buffers, s.canvas.data.size()};
        auto made = arm.make_processor(request);
        if (made && *made) return std::move(*made);
        // An arm that has switched itself off meanwhile found only what is left out on purpose
        // (software adapters on a machine without a GPU): it said why at Info, and the frames go
        // on to the next back end as they should.
        const std::string why = made ? std::string("no processor") : made.error();
        if (arm.switched_off())
            VX_INFO(kLogTarget, "{} not set up ({}): the frames go to the next back end", arm.name(), why);
        else
            VX_ERROR(kLogTarget, "{} error init_backends: {}", arm.name(), why);
    } catch (...) {
        VX_ERROR(kLogTarget, "Failed to initialize {} {}", arm.name(), failure_text(std::current_exception()));
    }
    return nullptr;
}

}  // namespace

void init_backends(Stabilization& s, GpuProcessors& p, std::int64_t t, const FrameBufferPair& buffers, PixelType type,
                   std::uint32_t key) {
    if (s.backend.first != BackendKind::None && s.backend.second == key) return;
    // A new key: the processors of the old one go, whichever arm serves the new one (an arm
    // switched off since, or one that does not take the new input, must not run them).
    s.backend = {BackendKind::None, 0};
    for (auto& slot : p.slots) slot.processor.reset();
    const BufferKind kind = kind_of(buffers.input.data);
    for (const auto& arm : *gpu_arms()) {
        if (arm->switched_off() || !arm->takes(kind)) continue;
        const bool cached = arm->thread_cached() && s.use_thread_cache;
        if (cached && thread_cache().contains(key)) {
            s.backend = {arm->kind(), key};
            return;
        }
        if (auto processor = attempt(*arm, s, t, buffers, type)) {
            if (cached) thread_cache().insert(key, std::move(processor));
            else p.of(arm->kind()).processor = std::move(processor);
            s.backend = {arm->kind(), key};
            if (log::enabled(log::Level::Info, kLogTarget))
                VX_INFO(kLogTarget, "Initialized {} for {} -> {}: {}", arm->name(), geometry(buffers.input),
                        geometry(buffers.output), processing_cache_key(s, buffers, type));
            return;
        }
        if (cached) thread_cache().clear();
    }
}

void init_backends(Stabilization& s, GpuProcessors& p, std::int64_t t, const FrameBufferPair& buffers, PixelType type) {
    init_backends(s, p, t, buffers, type, processing_cache_key_hash(s, buffers, type));
}

// ---- the frame back end

namespace {

class GpuFrameBackend final : public FrameBackend {
public:
    void prepare(Stabilization& s, std::int64_t t, const FrameBufferPair& buffers, PixelType type) override {
        const std::uint32_t key = processing_cache_key_hash(s, buffers, type);
        t_prepared = {this, &s, key};
        const auto arms = gpu_arms();
        // A processor that failed a frame is not kept: the next frame sets up a new one (one in a
        // thread's cache left that cache when it failed).
        for (const auto& arm : *arms) {
            if (!failed(arm->kind()).exchange(false) || s.backend.first != arm->kind()) continue;
            if (arm->thread_cached() && s.use_thread_cache) continue;
            p_.of(arm->kind()).processor.reset();
            s.backend = {BackendKind::None, 0};
        }
        init_backends(s, p_, t, buffers, type, key);
        // The key is recorded but this thread's cache no longer holds its processor (evicted,
        // cleared, or erased after a failed frame): set it up again.
        const auto recorded = arm_of(*arms, s.backend.first);
        if (recorded && recorded->thread_cached() && s.use_thread_cache && !thread_cache().contains(key)) {
            VX_WARN(kLogTarget, "No cached GPU processor for the frame; setting it up again: {}",
                    processing_cache_key(s, buffers, type));
            s.backend = {BackendKind::None, 0};
            init_backends(s, p_, t, buffers, type, key);
        }
    }

    std::optional<std::expected<ProcessedFrame, CoreError>> process(const Stabilization& s, const FrameBufferPair& b,
                                                                   PixelType type, const Frame& frame,
                                                                   ProcessedFrame result) override {
        const BufferKind kind = kind_of(b.input.data);
        for (const auto& arm : *gpu_arms()) {
            if (!arm->takes(kind)) continue;
            if (arm->thread_cached() && s.use_thread_cache) {
                ProcessorCache& cache = thread_cache();
                if (cache.is_empty()) {
                    if (!arm->switched_off())
                        VX_ERROR(kLogTarget, "No cached {} processor: {}", arm->name(), processing_cache_key(s, b, type));
                    return std::nullopt;
                }
                const std::uint32_t key = frame_key(s, b, type);
                std::string failure;
                auto done = cache.process_frame(key, processing_cache_key(s, b, type), arm->name(), b, frame.transform,
                                                frame.drawing, result, failure);
                if (!done) VX_ERROR(kLogTarget, "{} error undistort: {}", arm->name(), failure);
                return done;
            }
            GpuProcessors::Slot& slot = p_.of(arm->kind());
            std::lock_guard g(slot.lock);
            if (!slot.processor) {
                // Normal when another arm serves this key; a recorded arm without its processor is not.
                if (s.backend.first == arm->kind() && !arm->switched_off())
                    VX_ERROR(kLogTarget, "No {} instance", arm->name());
                continue;
            }
            auto done = slot.processor->process_frame(b, frame.transform, frame.drawing);
            if (done) {
                result.backend = std::string(arm->name());
                return result;
            }
            VX_ERROR(kLogTarget, "{} error undistort: {}", arm->name(), done.error());
            failed(arm->kind()).store(true, std::memory_order_release);
        }
        return std::nullopt;
    }

private:
    // The processing key `prepare` made for this thread's frame, handed on to `process` (the key
    // names the thread, so it cannot be read back from the Stabilization, which all threads share).
    struct Prepared {
        const GpuFrameBackend* backend = nullptr;
        const Stabilization* stabilization = nullptr;
        std::uint32_t key = 0;
    };
    static thread_local Prepared t_prepared;
    std::uint32_t frame_key(const Stabilization& s, const FrameBufferPair& b, PixelType type) const {
        if (t_prepared.backend == this && t_prepared.stabilization == &s) return t_prepared.key;
        return processing_cache_key_hash(s, b, type);
    }

    std::atomic<bool>& failed(BackendKind kind) { return failed_[static_cast<std::size_t>(kind)]; }

    GpuProcessors p_;
    std::array<std::atomic<bool>, 3> failed_{};  // by BackendKind: a processor failed a frame
};

thread_local GpuFrameBackend::Prepared GpuFrameBackend::t_prepared;

}  // namespace

std::shared_ptr<FrameBackend> make_gpu_backend() { return std::make_shared<GpuFrameBackend>(); }

void add_gpu_backend(Stabilization& s) {
    for (const auto& b : s.backends)
        if (dynamic_cast<const GpuFrameBackend*>(b.get())) return;
    s.backends.insert(s.backends.begin(), make_gpu_backend());
}

}  // namespace vantorix::gpu
