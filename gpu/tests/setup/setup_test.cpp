// The GPU back ends' shared set-up: the processing key and buffer checksums (against Python's
// zlib), the per-thread processor cache and its hand-off when a thread ends, `init_backends` with
// a WebGPU arm of the test's own, and frames that a failing processor hands to the CPU.

#include <vantorix/gpu/setup.hpp>

#include "vantorix/testing/test_host.hpp"

#include <vantorix/platform/log.hpp>
#include <vantorix/testing/oracle.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

namespace vantorix::gpu {
namespace {

using core::test_host::Frame;
using core::test_host::TestHost;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Appends the low n bytes of v, least significant first. For example le(out, 1920, 8) writes 80 07
// and six zero bytes, and the stride -2560, cast to 64 bits, writes 00 F6 and six FF bytes.
void le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t ptr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Describes a frame in host memory with no pixels behind it, so it suits code that looks at
// geometry and handles alone. Tests that need another kind of memory replace data.value afterwards
// and keep the size and stride.
PixelBufferDesc cpu_desc(std::size_t w, std::size_t h, std::int64_t stride) {
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::Cpu{};
    d.size = {w, h};
    d.stride = stride;
    return d;
}

#if VANTORIX_ORACLE_TESTS  // Python is an oracle: builds without the oracle tests leave this out
// ---- Python's zlib as the CRC oracle

bool have_python() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

// zlib.crc32 of each hex-encoded byte string, computed by Python.
std::vector<std::uint32_t> python_crc32(const std::vector<std::vector<std::uint8_t>>& inputs) {
    // mkstemp writes the real name over the six X's in place, so this has to be a writable array.
    // The same array then names the file for Python and for its removal.
    char path[] = "/tmp/vx_crc_XXXXXX";
    const int fd = mkstemp(path);
    std::FILE* f = fdopen(fd, "w");
    for (const auto& in : inputs) {
        // The leading x keeps an empty input visible: Python's split() would drop a blank line,
        // and every later checksum would then move up by one input. The script cuts it off again
        // with l[1:].
        std::fputc('x', f);
        for (auto b : in) std::fprintf(f, "%02x", b);
        std::fputc('\n', f);
    }
    // Closing flushes the buffered lines to disk, which has to happen before Python opens the
    // file. It closes fd as well, since fdopen took it over.
    std::fclose(f);
    // The script sits between double quotes in the shell, so it uses none itself. It prints one
    // decimal number a line, in the order of the inputs.
    const std::string cmd = "python3 -c \"" + std::string("import zlib,sys\nfor l in open(sys.argv[1]).read().split():\n print(zlib.crc32(bytes.fromhex(l[1:])))") + "\" " + path;
    std::FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::uint32_t> out;
    // Reading stops at the first thing that is not a number or at the end of the output. If Python
    // fails, the result is short or empty, which the caller catches by comparing the sizes.
    unsigned long v = 0;
    while (p && std::fscanf(p, "%lu", &v) == 1) out.push_back(static_cast<std::uint32_t>(v));
    if (p) pclose(p);
    std::remove(path);
    return out;
}

// The device number that cuda_device reports. It is a global so that the test can change the
// answer between two checksums without installing another query.
int g_cuda_device = 0;
int cuda_device() { return g_cuda_device; }

TEST(ProcessingKey, ChecksumsAndKeyAreTheCrcOfTheDocumentedBytes) {
    VX_REQUIRE_ORACLE(have_python(), "python3 (zlib)");
    int a, b, c, d;
    struct Case {
        PixelBufferDesc desc;
        std::vector<std::uint8_t> bytes;  // what the checksum covers, written here by hand
    };
    // The order counts further down: the first two cases form the buffer pair, cases[3] is the one
    // copied per frame, and the last is the CUDA buffer. A new case belongs between the fourth and
    // the last.
    std::vector<Case> cases;
    {
        Case k{cpu_desc(1920, 1080, 7680), {}};
        // Host memory adds nothing of its own, so the sum covers 24 bytes: width, height and
        // stride. The address of the pixels does not enter, and a host may pass a new one with
        // every frame.
        le(k.bytes, 1920, 8), le(k.bytes, 1080, 8), le(k.bytes, 7680, 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(640, 480, -2560), {}};  // bottom-up: the stride's two's complement
        k.desc.rect = PixelBufferDesc::Rect{4, 8, 600, 400};
        le(k.bytes, 640, 8), le(k.bytes, 480, 8), le(k.bytes, static_cast<std::uint64_t>(std::int64_t{-2560}), 8);
        // A rectangle adds four more 8-byte values after the stride. When it is not set, nothing
        // takes its place, as the case above shows.
        for (std::uint64_t v : {4, 8, 600, 400}) le(k.bytes, v, 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(64, 32, 256), {}};
        k.desc.data.value = PixelBufferRef::OpenCL{&a, &b};
        le(k.bytes, 64, 8), le(k.bytes, 32, 8), le(k.bytes, 256, 8), le(k.bytes, ptr(&a), 8), le(k.bytes, ptr(&b), 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(64, 32, 256), {}};
        k.desc.data.value = PixelBufferRef::OpenCL{&a, &b};
        k.desc.copied_per_frame = true;  // the texture is left out
        le(k.bytes, 64, 8), le(k.bytes, 32, 8), le(k.bytes, 256, 8), le(k.bytes, ptr(&b), 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(64, 32, 256), {}};
        k.desc.data.value = PixelBufferRef::DirectX11{&a, &b, &c};
        le(k.bytes, 64, 8), le(k.bytes, 32, 8), le(k.bytes, 256, 8);
        le(k.bytes, ptr(&a), 8), le(k.bytes, ptr(&b), 8), le(k.bytes, ptr(&c), 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(64, 32, 256), {}};
        k.desc.data.value = PixelBufferRef::OpenGL{0x1234567u, &c};
        // An OpenGL texture is a 32-bit name and not a pointer, so it adds 4 bytes and the context
        // 8: 24 + 4 + 8 = 36 bytes in all.
        le(k.bytes, 64, 8), le(k.bytes, 32, 8), le(k.bytes, 256, 8), le(k.bytes, 0x1234567u, 4), le(k.bytes, ptr(&c), 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(64, 32, 256), {}};
        k.desc.data.value = PixelBufferRef::Vulkan{&a, &b, &c, &d};  // texture, device, physical, instance
        le(k.bytes, 64, 8), le(k.bytes, 32, 8), le(k.bytes, 256, 8);
        // The hashed order is not the order of the fields: texture, instance, device, physical
        // device, that is a, d, b, c. Following the field order here would give another checksum.
        for (const void* p : {(const void*)&a, (const void*)&d, (const void*)&b, (const void*)&c}) le(k.bytes, ptr(p), 8);
        cases.push_back(k);
    }
    {
        Case k{cpu_desc(64, 32, 256), {}};
        k.desc.data.value = PixelBufferRef::CUDABuffer{&a};
        // After the buffer's address comes the number of the current CUDA device in 4 bytes. The 3
        // is what the query installed below answers while the expected sums are compared.
        le(k.bytes, 64, 8), le(k.bytes, 32, 8), le(k.bytes, 256, 8), le(k.bytes, ptr(&a), 8), le(k.bytes, 3, 4);
        cases.push_back(k);
    }
    // The query has to be in place, and its answer set to 3, before the CUDA case is summed, or
    // its last four bytes would not match the ones written above.
    set_cuda_device_query(&cuda_device);
    g_cuda_device = 3;
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const auto& k : cases) inputs.push_back(k.bytes);
    // the buffers key of the first two as a pair
    std::vector<std::uint8_t> pair;
    // The pair's key is a CRC over two CRCs, input first and output second, 4 bytes each.
    le(pair, checksum(cases[0].desc), 4), le(pair, checksum(cases[1].desc), 4);
    inputs.push_back(pair);
    // A plain sample text for crc32 itself. It is not compared with what processing_cache_key
    // returns, so it need not follow that key's fields.
    const std::string text = "123|opencv_fisheye||8|0|(640, 480)|(640, 480)|Lanczos4|ThreadId(7)";
    inputs.push_back(bytes_of(text));
    const auto expected = python_crc32(inputs);
    // The results are read by position: the cases first, then the pair at cases.size(), then the
    // text at the end. A short answer from Python has to stop the test before those look-ups.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(checksum(cases[i].desc), expected[i]) << "case " << i;
    EXPECT_EQ(buffers_key({cases[0].desc, cases[1].desc}), expected[cases.size()]);
    const std::vector<std::uint8_t> t = bytes_of(text);
    EXPECT_EQ(crc32(t), expected.back());
    // fed in pieces
    EXPECT_EQ(crc32(std::span(t).subspan(9), crc32(std::span(t).first(9))), expected.back());

    // what never enters, and what does
    PixelBufferDesc rotated = cases[0].desc;
    // Rotation is left out of the sum, so a frame that only turns keeps its processor.
    rotated.rotation = 90.0f;
    EXPECT_EQ(checksum(rotated), checksum(cases[0].desc));
    // The copy keeps copied_per_frame set, so going from &a to &c as the texture changes nothing,
    // while the queue stays &b because it does enter the sum.
    PixelBufferDesc other_texture = cases[3].desc;
    other_texture.data.value = PixelBufferRef::OpenCL{&c, &b};
    EXPECT_EQ(checksum(other_texture), checksum(cases[3].desc));
    const std::uint32_t on_three = checksum(cases.back().desc);
    // The descriptor stays the same and only the answer of the query changes, so a difference
    // shows that the device is asked for at each checksum and not remembered.
    g_cuda_device = 0;
    const std::uint32_t on_zero = checksum(cases.back().desc);
    EXPECT_NE(on_zero, on_three);
    // The query is shared by the whole process, so it is taken out again before other tests
    // compute checksums.
    set_cuda_device_query(nullptr);
    EXPECT_EQ(checksum(cases.back().desc), on_zero);  // without a query the device counts as 0
}

#endif  // VANTORIX_ORACLE_TESTS

TEST(ProcessingKey, TextNamesEverythingAProcessorDependsOn) {
    Stabilization s;
    s.size = {640, 480};
    // Unlike the input size, so that the two sizes cannot be swapped in the text without the test
    // noticing.
    s.output_size = {1280, 720};
    s.interpolation = Interpolation::Lanczos4;
    FrameBufferPair b{cpu_desc(640, 480, 2560), cpu_desc(1280, 720, 5120)};
    const std::string thread = "ThreadId(" + std::to_string(thread_number()) + ")";
    // Taken once for both texts below: the buffers do not change, so the settings changed later
    // must leave this first field as it is.
    const std::string crc = std::to_string(buffers_key(b));
    // The fields are the buffers key, the lens, the digital lens, the taps, the kernel flags, both
    // sizes, the kernel's name, the pixel type and the thread. Without a digital lens its field
    // stays empty, which gives the two bars in a row. Lanczos4 shows as 8 taps, and Bicubic
    // further down as 4.
    EXPECT_EQ(processing_cache_key(s, b, PixelType::RgbaU8),
              crc + "|opencv_fisheye||8|0|(640, 480)|(1280, 720)|Lanczos4|RgbaU8|" + thread);
    s.compute.lens_model = DistortionModel::Poly5;
    s.compute.digital_lens = DistortionModel::GoProSuperview;
    s.interpolation = Interpolation::Bicubic;
    // A negative value shows that the flags are written as a signed number.
    s.kernel_flags = -3;
    EXPECT_EQ(processing_cache_key(s, b, PixelType::RgbaF32),
              crc + "|poly5|gopro_superview|4|-3|(640, 480)|(1280, 720)|Bicubic|RgbaF32|" + thread);
    const std::string text = processing_cache_key(s, b, PixelType::RgbaF32);
    EXPECT_EQ(processing_cache_key_hash(s, b, PixelType::RgbaF32), crc32(bytes_of(text)));
    // 16-bit and half-float frames have the same buffers (8 bytes a pixel) but not one processor
    FrameBufferPair wide{cpu_desc(640, 480, 5120), cpu_desc(1280, 720, 10240)};
    EXPECT_NE(processing_cache_key_hash(s, wide, PixelType::RgbaU16), processing_cache_key_hash(s, wide, PixelType::RgbaF16));
    // another thread: another key
    std::string there;
    // The key has to be computed inside the new thread, since the thread number is that of the
    // caller. The join makes the string ready to read.
    std::thread([&] { there = processing_cache_key(s, b, PixelType::RgbaF32); }).join();
    EXPECT_NE(there, text);
    // The thread is the last field, so the two keys must agree in everything before the last bar.
    EXPECT_EQ(there.substr(0, there.rfind('|')), text.substr(0, text.rfind('|')));
}

// ---- the cache

// A processor that records where it is released and can fail its frames.
struct Tracked final : GpuProcessor {
    // The map and the mutex belong to the fixture and are only borrowed, so every Tracked has to
    // be gone before the fixture is. The destructor takes the mutex because it may run on another
    // thread than the test's.
    int id;
    std::map<int, std::thread::id>* released;
    std::mutex* lock;
    bool fail = false;
    int frames = 0;
    Tracked(int i, std::map<int, std::thread::id>* r, std::mutex* l) : id(i), released(r), lock(l) {}
    ~Tracked() override {
        std::lock_guard g(*lock);
        (*released)[id] = std::this_thread::get_id();
    }
    std::expected<void, std::string> process_frame(const FrameBufferPair&, const FrameTransform&,
                                                   std::span<const std::uint8_t>) override {
        ++frames;
        if (fail) return std::unexpected(std::string("device lost"));
        return {};
    }
};

// GoogleTest builds a new fixture for each test, so the record starts empty. A cache local to a
// test body is destroyed before these members, but processors in a thread's cache must be
// released, and their hand-offs waited for, within the test.
struct CacheFixture : ::testing::Test {
    std::map<int, std::thread::id> released;
    std::mutex lock;
    std::unique_ptr<Tracked> make(int id) { return std::make_unique<Tracked>(id, &released, &lock); }
    bool was_released(int id) {
        std::lock_guard g(lock);
        return released.contains(id);
    }
};

TEST_F(CacheFixture, LeastRecentlyUsedOfTwentyIsReleasedFirst) {
    ProcessorCache cache;
    EXPECT_TRUE(cache.is_empty());
    // Twenty entries fill the cache exactly, with nothing pushed out yet; here each processor's id
    // equals its key.
    for (int k = 1; k <= 20; ++k) cache.insert(k, make(k));
    EXPECT_EQ(cache.size(), 20u);
    // contains leaves the order; running a frame makes key 1 the newest
    EXPECT_TRUE(cache.contains(2));
    FrameTransform t;
    std::string failure;
    auto done = cache.process_frame(1, "k1", "Fake", {}, t, {}, ProcessedFrame{}, failure);
    // There are two layers: the outer one is empty when the processor failed and another back end
    // should take the frame, and the inner one holds either the finished frame or an error that
    // ends it.
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->backend, "Fake");
    // Running key 1 left the order 2, 3, ..., 20, 1, so the twenty-first entry pushes out key 2.
    // Had contains(2) counted as a use, key 3 would have gone instead.
    cache.insert(21, make(21));
    EXPECT_TRUE(was_released(2));  // the oldest once 1 was used
    EXPECT_FALSE(was_released(1));
    EXPECT_TRUE(cache.contains(1));
    EXPECT_FALSE(cache.contains(2));
    // Key 21 now holds the processor with id 22, so ids and keys part here. Replacing a key needs
    // no extra room, and the size stays at 20 with nothing else pushed out.
    cache.insert(21, make(22));  // replaced: the old one released
    EXPECT_TRUE(was_released(21));
    EXPECT_EQ(cache.size(), 20u);
    cache.erase(3);
    EXPECT_TRUE(was_released(3));
    EXPECT_EQ(cache.size(), 19u);
    // a key that is not there
    auto none = cache.process_frame(99, "the key", "Fake", {}, t, {}, ProcessedFrame{}, failure);
    // A missing key gives a filled outer value with an error inside, unlike a failed frame, which
    // leaves the outer value empty. The text passed next to the key is what the error names.
    ASSERT_TRUE(none && !*none);
    EXPECT_EQ(none->error(), CoreError(CoreError::NoCachedGpuInstance{"the key"}));
    cache.clear();
    EXPECT_TRUE(cache.is_empty());
    EXPECT_TRUE(was_released(22) && was_released(20));
}

TEST_F(CacheFixture, AProcessorThatFailsAFrameLeavesTheCache) {
    ProcessorCache cache;
    auto p = make(1);
    // Set before the move, as the cache owns the processor from then on.
    p->fail = true;
    cache.insert(5, std::move(p));
    // A healthy neighbour, to show that a failure removes the failed entry and not the whole
    // cache.
    cache.insert(6, make(2));
    FrameTransform t;
    std::string failure;
    auto done = cache.process_frame(5, "k", "Fake", {}, t, {}, ProcessedFrame{}, failure);
    EXPECT_FALSE(done.has_value());  // the next back end takes the frame
    EXPECT_EQ(failure, "device lost");
    EXPECT_TRUE(was_released(1));
    EXPECT_FALSE(cache.contains(5));
    EXPECT_TRUE(cache.contains(6));
}

TEST_F(CacheFixture, AnEndedThreadsProcessorsAreReleasedOnAJoinedThreadOfTheirOwn) {
    // The counter runs for the whole process and other tests raise it too, so this test compares
    // against its value at the start.
    const std::size_t before = processor_hand_offs_started();
    std::thread::id worker;
    // thread_cache() gives the cache of the calling thread, so both inserts have to happen in
    // here. The end of the thread is what sets off the hand-off.
    std::thread t([&] {
        worker = std::this_thread::get_id();
        thread_cache().insert(1, make(1));
        thread_cache().insert(2, make(2));
    });
    t.join();
    // The join covers the worker but not the thread that releases its processors. Without this
    // wait the checks could run before the destructors, and those would still be writing into the
    // fixture.
    wait_for_processor_hand_offs();
    ASSERT_TRUE(was_released(1) && was_released(2));
    EXPECT_NE(released[1], worker);
    EXPECT_NE(released[1], std::this_thread::get_id());
    EXPECT_EQ(released[1], released[2]);  // one release thread for the cache
    EXPECT_EQ(processor_hand_offs_started(), before + 1);
    // a thread that never used a cache, or left it empty, starts none
    std::thread([] {}).join();
    // This thread does create its cache but leaves it empty, the second way to end without a
    // hand-off.
    std::thread([] { thread_cache().clear(); }).join();
    wait_for_processor_hand_offs();
    EXPECT_EQ(processor_hand_offs_started(), before + 1);
}

// The worker fills its cache and then stays alive, waiting, while this thread empties the caches
// of both. The two flags under one mutex fix that order: filled, released, checked.
TEST_F(CacheFixture, ReleasingThreadCachesEmptiesLiveThreadsCaches) {
    std::mutex m;
    std::condition_variable cv;
    bool filled = false, done = false;
    std::thread t([&] {
        thread_cache().insert(1, make(1));
        std::unique_lock g(m);
        filled = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the main thread see the flag. The condition is
        // tested again after every wake-up, so a spurious one does not end the wait.
        cv.wait(g, [&] { return done; });
        // Checked on the worker itself, because anywhere else the call would return another
        // thread's cache.
        EXPECT_TRUE(thread_cache().is_empty());
    });
    {
        // Without this wait the release could run before the worker's insert, and that processor
        // would survive it.
        std::unique_lock g(m);
        cv.wait(g, [&] { return filled; });
    }
    thread_cache().insert(2, make(2));
    release_thread_caches();
    EXPECT_TRUE(was_released(1));
    EXPECT_TRUE(was_released(2));
    // The worker's processor is destroyed on the thread that asked for the release, not on the one
    // that owned the cache.
    EXPECT_EQ(released[1], std::this_thread::get_id());
    {
        // The mutex is held only for this block. The worker needs it to return from its wait, so
        // joining while still holding it would hang.
        std::lock_guard g(m);
        done = true;
    }
    cv.notify_all();
    t.join();
    wait_for_processor_hand_offs();
}

// ---- init_backends with an arm of the test's own

struct FakeArm final : GpuArm {
    // Counts successful builds; a set-up that fails or throws leaves it alone. It is atomic
    // because set-ups also run on threads other than the test's.
    std::atomic<int> built{0};
    // The first two break the set-up, by an error or by an exception, while fail_frames lets it
    // succeed and breaks the frames. fail_frames is copied into the processor when it is built, so
    // changing it later does not reach processors that already exist.
    bool fail = false, throws = false, fail_frames = false;
    // OpenCL and OpenGL frames are missing here, so this arm passes them by.
    std::vector<BufferKind> kinds{BufferKind::Cpu, BufferKind::DirectX11, BufferKind::Vulkan, BufferKind::CUDABuffer};
    std::string_view name() const override { return "Fake"; }
    BackendKind arm_kind = BackendKind::Wgsl;
    // Decides where a processor lives: in the thread's cache, or in the GpuProcessors slot of the
    // arm's kind.
    bool cached = true;
    bool off = false;
    bool finds_nothing = false;
    BackendKind kind() const override { return arm_kind; }
    bool thread_cached() const override { return cached; }
    // This follows the WebGPU switch whatever arm_kind says. An arm given the OpenCL kind
    // therefore still runs while the fixture has OpenCL switched off.
    bool switched_off() const override { return off || BackendSwitches::webgpu_off(); }
    bool takes(BufferKind k) const override { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); }
    std::expected<std::unique_ptr<GpuProcessor>, std::string> make_processor(const ProcessorRequest& r) override {
        if (throws) throw std::runtime_error("out of device memory");
        if (fail) {
            off = off || finds_nothing;  // as WebGPU does after an adapter request found nothing to take
            return std::unexpected(std::string("ParamCheck"));
        }
        ++built;
        // The parameters come from the Stabilization, so a test that reaches this arm has to use
        // frames 640 pixels wide.
        EXPECT_EQ(r.params.width, 640);
        struct P final : GpuProcessor {
            bool fail;
            explicit P(bool f) : fail(f) {}
            std::expected<void, std::string> process_frame(const FrameBufferPair&, const FrameTransform&,
                                                           std::span<const std::uint8_t>) override {
                if (fail) return std::unexpected(std::string("lost"));
                return {};
            }
        };
        return std::make_unique<P>(fail_frames);
    }
};

struct SetupFixture : ::testing::Test {
    // Shared with the installed list, so a test can change the arm's flags and read its counter
    // after it was installed.
    std::shared_ptr<FakeArm> arm = std::make_shared<FakeArm>();
    void SetUp() override {
        BackendSwitches::set_opencl_off(true);
        BackendSwitches::set_webgpu_off(false);
        install_gpu_arms({arm});
        // Tests on this thread use the same sizes and settings and so the same keys. A processor
        // left by an earlier one would be found instead of built, and the build counts would be
        // off.
        thread_cache().clear();
    }
    void TearDown() override {
        install_gpu_arms({});
        BackendSwitches::set_opencl_off(false);
        thread_cache().clear();
    }
    static std::unique_ptr<Stabilization> stabilization() {
        auto s = std::make_unique<Stabilization>();
        s->size = s->output_size = {640, 480};
        // Without this the processor goes into the GpuProcessors slot even when the arm allows the
        // thread's cache.
        s->use_thread_cache = true;
        return s;
    }
};

TEST_F(SetupFixture, SameKeyBuildsOnceAnotherThreadBuildsItsOwn) {
    auto sp = stabilization();
    Stabilization& s = *sp;
    GpuProcessors p;
    FrameBufferPair b{cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)};
    log::CaptureSink capture;
    init_backends(s, p, 0, b, PixelType::RgbaU8);
    EXPECT_EQ(arm->built, 1);
    EXPECT_EQ(s.backend.first, BackendKind::Wgsl);
    // The second half of the pair is the hash of the key text, which is also the entry's key in
    // the thread's cache.
    EXPECT_EQ(s.backend.second, processing_cache_key_hash(s, b, PixelType::RgbaU8));
    EXPECT_TRUE(thread_cache().contains(s.backend.second));
    EXPECT_FALSE(p.of(BackendKind::Wgsl).processor);  // it lives in the thread's cache
    // The capture is still running, so an equal count after the second call means that it logged
    // nothing.
    const auto lines = capture.entries().size();
    init_backends(s, p, 0, b, PixelType::RgbaU8);
    EXPECT_EQ(arm->built, 1);
    EXPECT_EQ(capture.entries().size(), lines);  // nothing built, nothing logged
    // The thread is part of the key, so the same Stabilization needs a new processor here. Its
    // cache ends with the thread, hence the wait for the hand-off below.
    std::thread([&] { init_backends(s, p, 0, b, PixelType::RgbaU8); }).join();
    EXPECT_EQ(arm->built, 2);
    wait_for_processor_hand_offs();
    // another Stabilization with the same settings on this thread finds the processor
    auto s2p = stabilization();
    Stabilization& s2 = *s2p;
    GpuProcessors p2;
    // Finds the processor from the very first call, as the key text is the same; the build on the
    // other thread did not replace it in this thread's cache.
    init_backends(s2, p2, 0, b, PixelType::RgbaU8);
    EXPECT_EQ(arm->built, 2);
    EXPECT_EQ(s2.backend.first, BackendKind::Wgsl);
}

// A processor of the old key never serves a frame of a new one, also when the new key's set-up
// does not reach its arm (switched off since).
TEST_F(SetupFixture, ANewKeyDropsTheOldKeysProcessor) {
    auto sp = stabilization();
    Stabilization& s = *sp;
    s.use_thread_cache = false;
    GpuProcessors p;
    const FrameBufferPair b{cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)};
    init_backends(s, p, 0, b, PixelType::RgbaU8);
    ASSERT_TRUE(p.of(BackendKind::Wgsl).processor);
    BackendSwitches::set_webgpu_off(true);
    // The kernel is part of the key, so the second call cannot stop early at an unchanged key.
    // With the arm switched off by now, nothing would overwrite the old processor in the slot
    // either.
    s.interpolation = Interpolation::Bicubic;
    init_backends(s, p, 0, b, PixelType::RgbaU8);
    EXPECT_EQ(s.backend.first, BackendKind::None);
    EXPECT_FALSE(p.of(BackendKind::Wgsl).processor);
}

TEST_F(SetupFixture, InputKindsDecideWhichArmIsTried) {
    struct Case {
        PixelBufferRef ref;
        BackendKind expected;
    };
    int dummy;
    const Case cases[] = {
        {{PixelBufferRef::Cpu{}}, BackendKind::Wgsl},
        {{PixelBufferRef::Vulkan{&dummy, &dummy, &dummy, &dummy}}, BackendKind::Wgsl},
        {{PixelBufferRef::CUDABuffer{&dummy}}, BackendKind::Wgsl},
        {{PixelBufferRef::OpenCL{&dummy, nullptr}}, BackendKind::None},  // OpenCL only (switched off here)
        {{PixelBufferRef::OpenGL{3, nullptr}}, BackendKind::None},
        {{PixelBufferRef::None{}}, BackendKind::None},
    };
    for (const auto& c : cases) {
        auto sp = stabilization();
        Stabilization& s = *sp;
        GpuProcessors p;
        FrameBufferPair b{cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)};
        // Only the input changes kind while the output stays in host memory, so the result hangs
        // on the input alone.
        b.input.data = c.ref;
        init_backends(s, p, 0, b, PixelType::RgbaU8);
        EXPECT_EQ(s.backend.first, c.expected) << "kind " << static_cast<int>(kind_of(c.ref));
    }
    // switched off: nothing
    BackendSwitches::set_webgpu_off(true);
    auto sp = stabilization();
    Stabilization& s = *sp;
    GpuProcessors p;
    // The settings and buffers are those of the first case, which gave Wgsl; the switch alone
    // turns the result into None.
    init_backends(s, p, 0, {cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)}, PixelType::RgbaU8);
    EXPECT_EQ(s.backend.first, BackendKind::None);
}

TEST_F(SetupFixture, AFailedSetUpLogsAndClearsTheThreadsCache) {
    FrameBufferPair b{cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)};
    auto otherp = stabilization();
    Stabilization& other = *otherp;
    other.interpolation = Interpolation::Bicubic;  // another key
    GpuProcessors po;
    init_backends(other, po, 0, b, PixelType::RgbaF32);
    // Makes the check for an empty cache in the loop mean something: on the first pass there is a
    // processor of another key to lose.
    ASSERT_FALSE(thread_cache().is_empty());
    struct Case {
        bool fail, throws, finds_nothing;
        std::string line;
        log::Level level;
    };
    for (const Case& c :
         {Case{true, false, false, "Fake error init_backends: ParamCheck", log::Level::Error},
          Case{false, true, false, "Failed to initialize Fake out of device memory", log::Level::Error},
          // found only what it leaves out on purpose: not an error of a correct set-up
          Case{true, false, true, "Fake not set up (ParamCheck): the frames go to the next back end", log::Level::Info}}) {
        arm->fail = c.fail;
        arm->throws = c.throws;
        arm->finds_nothing = c.finds_nothing;
        // The arm is shared by the passes, and a failed set-up with finds_nothing turns it off for
        // good. An arm that is off after its failure is what makes the log line Info instead of
        // Error.
        arm->off = false;
        auto sp = stabilization();
        Stabilization& s = *sp;
        GpuProcessors p;
        log::CaptureSink capture;
        init_backends(s, p, 0, b, PixelType::RgbaU8);
        EXPECT_EQ(s.backend.first, BackendKind::None);
        // One line for one failed set-up, and none for the lack of a GPU back end that follows
        // from it.
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].message, c.line);
        EXPECT_EQ(capture.entries()[0].level, c.level);
        EXPECT_TRUE(thread_cache().is_empty());  // also the other Stabilization's processor
    }
}

// The set-up walks the installed list in its order and takes the first arm that builds a processor
// for the frame; an arm that is off, does not take the input or fails its set-up leaves the next one
// to try, and with none left the frame goes to the CPU.
TEST_F(SetupFixture, TheInstalledListIsWalkedInOrder) {
    struct Case {
        const char* what;
        bool first_off, first_fails, first_takes, second_fails;
        BackendKind expected;
        int first_built, second_built;
    };
    const Case cases[] = {
        {"the first serves", false, false, true, false, BackendKind::OpenCL, 1, 0},
        {"the first is off", true, false, true, false, BackendKind::Wgsl, 0, 1},
        {"the first fails its set-up", false, true, true, false, BackendKind::Wgsl, 0, 1},
        {"the first does not take the input", false, false, false, false, BackendKind::Wgsl, 0, 1},
        {"both fail", false, true, true, true, BackendKind::None, 0, 0},
    };
    for (const Case& c : cases) {
        auto first = std::make_shared<FakeArm>();
        first->arm_kind = BackendKind::OpenCL;
        // Sends this arm's processor to the Stabilization's slot, so the checks below can tell
        // from the place which arm served.
        first->cached = false;
        first->off = c.first_off;
        first->fail = c.first_fails;
        if (!c.first_takes) first->kinds.clear();
        auto second = std::make_shared<FakeArm>();
        second->fail = c.second_fails;
        // The null entry in the middle has to be stepped over without ending the walk.
        install_gpu_arms({first, nullptr, second});
        auto sp = stabilization();
        Stabilization& s = *sp;
        GpuProcessors p;
        const FrameBufferPair b{cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)};
        init_backends(s, p, 0, b, PixelType::RgbaU8);
        EXPECT_EQ(s.backend.first, c.expected) << c.what;
        // A failed set-up is not counted, so a first arm that was tried and failed shows 0, the
        // same as one that was passed over.
        EXPECT_EQ(first->built, c.first_built) << c.what;
        EXPECT_EQ(second->built, c.second_built) << c.what;
        // the first arm's processor lives in the Stabilization's slot, the second's in the thread's cache
        EXPECT_EQ(static_cast<bool>(p.of(BackendKind::OpenCL).processor), c.expected == BackendKind::OpenCL) << c.what;
        EXPECT_EQ(thread_cache().contains(s.backend.second), c.expected == BackendKind::Wgsl) << c.what;
        // The passes share one key, so a processor of the second arm left here would be found by
        // the next pass, and its expected build would not take place.
        thread_cache().clear();
    }
    install_gpu_arms({});
    EXPECT_TRUE(gpu_arms()->empty());
    auto sp = stabilization();
    GpuProcessors p;
    init_backends(*sp, p, 0, {cpu_desc(640, 480, 2560), cpu_desc(640, 480, 2560)}, PixelType::RgbaU8);
    EXPECT_EQ(sp->backend.first, BackendKind::None);
}

// ---- frames through process_pixels

TEST_F(SetupFixture, AFrameTheGpuProcessorFailsIsRenderedByTheCpuAndTheNextFrameBuildsAnew) {
    TestHost host;
    host.update_compute_params();
    {
        auto s = host.stab.write();
        s->use_thread_cache = true;
        add_gpu_backend(*s);
        add_gpu_backend(*s);  // once only
        EXPECT_EQ(s->backends.size(), 2u);
    }
    Frame src(PixelType::RgbaU8, core::test_host::kW, core::test_host::kH), out(PixelType::RgbaU8, core::test_host::kW, core::test_host::kH),
        cpu(PixelType::RgbaU8, core::test_host::kW, core::test_host::kH);
    for (std::size_t y = 0; y < core::test_host::kH; ++y)
        for (std::size_t x = 0; x < core::test_host::kW; ++x) src.set(x, y, {x / 640.0f, y / 480.0f, 0.5f, 1.0f});
    // The fake processor reports success without writing a pixel, so only the name of the back end
    // tells who served this frame, and out keeps its initial bytes until the CPU renders into it.
    auto done = process_pixels(host, 1000000, core::test_host::pair_of(src, out), PixelType::RgbaU8);
    ASSERT_TRUE(done) << done.error().debug();
    EXPECT_EQ(done->backend, "Fake");
    EXPECT_EQ(arm->built, 1);

    // The processor in the cache copied the old flag and would go on succeeding, which is why the
    // cache is emptied as well.
    arm->fail_frames = true;
    thread_cache().clear();  // the next set-up builds a failing processor
    log::CaptureSink capture;
    done = process_pixels(host, 1000000, core::test_host::pair_of(src, out), PixelType::RgbaU8);
    ASSERT_TRUE(done) << done.error().debug();
    EXPECT_EQ(done->backend, "CPU");
    // Within one call the arm built a second processor, that one failed the frame, and the CPU
    // took it over, so the caller sees a success.
    EXPECT_EQ(arm->built, 2);
    bool logged = false;
    logged = capture.contains("Fake error undistort: lost");
    EXPECT_TRUE(logged);
    // the CPU's frame, as a CPU-only Stabilization renders it
    {
        // The arm is still installed, but this host never calls add_gpu_backend, so its frame
        // comes from the CPU.
        TestHost plain;
        plain.update_compute_params();
        ASSERT_TRUE(process_pixels(plain, 1000000, core::test_host::pair_of(src, cpu), PixelType::RgbaU8));
    }
    EXPECT_EQ(out.bytes, cpu.bytes);
    // the failed processor left the cache: the next frame sets up a new one
    done = process_pixels(host, 1000000, core::test_host::pair_of(src, out), PixelType::RgbaU8);
    ASSERT_TRUE(done);
    // fail_frames is still set, so this processor is a failing one too; what counts here is that a
    // third one was built.
    EXPECT_EQ(arm->built, 3);
}

TEST(BackendSwitches, DeviceTypeWords) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> mask;
    };
    const Case cases[] = {{"all", kDeviceTypeAll},
                          {"gpu", kDeviceTypeGpu},
                          {"cpu", kDeviceTypeCpu},
                          {"gpu+accelerator", kDeviceTypeGpu | kDeviceTypeAccelerator},
                          {"cpu+gpu", kDeviceTypeCpu | kDeviceTypeGpu},
                          {"GPU", std::nullopt},
                          {"gpu+", std::nullopt},
                          {"", std::nullopt},
                          {"fpga", std::nullopt}};
    // Words joined by a plus are combined as bits. One unknown or empty word refuses the whole
    // text: "gpu+" gives no mask at all, not the GPU alone.
    for (const auto& c : cases) EXPECT_EQ(BackendSwitches::parse_device_types(c.text), c.mask) << c.text;
}

// What each environment value does, and which values are refused with a warning that names the
// variable, the value and the values it takes (a case slip included).
TEST(BackendSwitches, EnvironmentValuesAndTheValuesNotTaken) {
    // The mask when the variable is missing, empty or refused.
    constexpr std::uint64_t kDefault = kDeviceTypeGpu | kDeviceTypeAccelerator;
    const std::string devices_refused =
        "VANTORIX_OPENCL_DEVICES holds \"{}\", a value it does not take (\"all\", or \"gpu\", \"cpu\" and "
        "\"accelerator\" joined by \"+\" such as \"cpu+gpu\", in lower case); GPUs and accelerators are used";
    const std::string adapters_refused =
        "VANTORIX_WGPU_ADAPTERS holds \"{}\", a value it does not take (only \"all\", in lower case); software "
        "adapters are left out";
    struct Case {
        std::map<std::string, std::string> environment;
        bool opencl_off, webgpu_off;
        // The fallback follows from the mask: one that takes in GPUs falls back to the GPU alone,
        // as "all" does, and one without them falls back to itself, as "cpu" and "accelerator+cpu"
        // do.
        std::uint64_t types, fallback;
        bool software;
        // Compared as a whole, order included: the warning about OpenCL devices comes before the
        // one about adapters.
        std::vector<std::string> warnings;
    };
    // fmt wants its format string known at compile time; fmt::runtime lets it take one that is
    // held in a variable.
    const auto refused = [](const std::string& form, const char* value) { return fmt::format(fmt::runtime(form), value); };
    const Case cases[] = {
        {{}, false, false, kDefault, kDeviceTypeGpu, false, {}},
        {{{"NO_OPENCL", "1"}, {"NO_WGPU", "1"}}, true, true, kDefault, kDeviceTypeGpu, false, {}},
        // any value but the empty one switches a back end off, "0" too
        {{{"NO_OPENCL", "0"}, {"NO_WGPU", "false"}}, true, true, kDefault, kDeviceTypeGpu, false, {}},
        {{{"NO_OPENCL", ""}, {"NO_WGPU", ""}}, false, false, kDefault, kDeviceTypeGpu, false, {}},
        {{{"VANTORIX_OPENCL_DEVICES", "cpu"}}, false, false, kDeviceTypeCpu, kDeviceTypeCpu, false, {}},
        {{{"VANTORIX_OPENCL_DEVICES", "all"}}, false, false, kDeviceTypeAll, kDeviceTypeGpu, false, {}},
        {{{"VANTORIX_OPENCL_DEVICES", "accelerator+cpu"}}, false, false, kDeviceTypeAccelerator | kDeviceTypeCpu,
         kDeviceTypeAccelerator | kDeviceTypeCpu, false, {}},
        {{{"VANTORIX_OPENCL_DEVICES", "CPU"}}, false, false, kDefault, kDeviceTypeGpu, false, {refused(devices_refused, "CPU")}},
        {{{"VANTORIX_OPENCL_DEVICES", ""}}, false, false, kDefault, kDeviceTypeGpu, false, {}},
        {{{"VANTORIX_WGPU_ADAPTERS", "all"}}, false, false, kDefault, kDeviceTypeGpu, true, {}},
        {{{"VANTORIX_WGPU_ADAPTERS", "ALL"}, {"VANTORIX_OPENCL_DEVICES", "gpu,cpu"}},
         false,
         false,
         kDefault,
         kDeviceTypeGpu,
         false,
         {refused(devices_refused, "gpu,cpu"), refused(adapters_refused, "ALL")}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.environment) shown += k + "=" + v + " ";
        // Adds the environment of the case to every failure below, as the checks themselves do not
        // name it.
        SCOPED_TRACE(shown);
        // The reader looks in the case's map, so the test neither depends on the real environment
        // nor changes it. It also keeps a missing variable (no value) apart from one that is set
        // but empty.
        const SwitchSettings s = read_switch_settings([&](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        EXPECT_EQ(s.opencl_off, c.opencl_off);
        EXPECT_EQ(s.webgpu_off, c.webgpu_off);
        EXPECT_EQ(s.device_types, c.types);
        EXPECT_EQ(s.fallback_type, c.fallback);
        EXPECT_EQ(s.webgpu_software, c.software);
        EXPECT_EQ(s.warnings, c.warnings);
    }
}

}  // namespace
}  // namespace vantorix::gpu
