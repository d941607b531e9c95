// CUDA through its run-time loading: the order in which the library names are tried, what a
// missing library or entry point gives, the driver's error names, pitched copies, and memory
// shared with a device on the fake CUDA library (host memory behind the driver's calls).

#include "fakes.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vantorix::core;
using namespace vantorix::gpu;
namespace fakes = vantorix::gpu::testing;

// A loader that opens only the names of `present` and resolves every symbol but `missing`.
struct ScriptedLoader {
    // Names the fake system can open. A name outside this set gets a null handle, as a library
    // that is not installed would.
    std::set<std::string> present;
    // The one symbol that resolves to null. It is looked up the same way for both libraries,
    // because the handle is ignored.
    std::string missing;
    // Every name asked for goes into `opened` in order, failed tries included. `closed` gets one
    // entry for each close call.
    std::vector<std::string> opened, closed;
    // Only its address matters: it serves as the non-null handle of every library that opens.
    int token = 0;

    // The three callbacks capture `this`, so the object must stay in place and outlive the loader
    // and whatever keeps a copy of it. The tests declare it before the load result for that
    // reason.
    LibraryLoader loader() {
        LibraryLoader l;
        // The name is recorded before the answer is known, which lets a test check the names that
        // were tried in vain.
        l.open = [this](const char* name) -> void* {
            opened.emplace_back(name);
            return present.contains(name) ? static_cast<void*>(&token) : nullptr;
        };
        // Any symbol resolves to the address of `abort`: non-null, so the load succeeds, but
        // calling one would end the process. Tests on this loader may only compare the pointers
        // with null.
        l.symbol = [this](void*, const char* name) -> void* {
            return missing == name ? nullptr : reinterpret_cast<void*>(&std::abort);
        };
        // Both libraries share one handle value, so the record can count the closes but not tell
        // which library was closed.
        l.close = [this](void*) { closed.emplace_back("closed"); };
        return l;
    }
};

TEST(CudaLoader, TriesTheRuntimeNamesNewestFirstAndStopsAtTheFirst) {
    const auto names = cuda_runtime_names();
    std::vector<std::string> all(names.begin(), names.end());
#if defined(_WIN32)
    EXPECT_EQ(all, (std::vector<std::string>{"cudart64_121.dll", "cudart64_120.dll", "cudart64_110.dll", "cudart64_101.dll",
                                             "cudart64_91.dll", "cudart64_90.dll", "cudart64_80.dll", "cudart64_75.dll",
                                             "cudart64_65.dll"}));
    EXPECT_STREQ(cuda_driver_name(), "nvcuda.dll");
#else
    EXPECT_EQ(all, (std::vector<std::string>{"libcudart.so.12", "libcudart.so.11.0", "libcudart.so.10.1", "libcudart.so.9.1",
                                             "libcudart.so.9.0", "libcudart.so.8.0", "libcudart.so.7.5",
                                             "libcudart.so.6.5"}));
    EXPECT_STREQ(cuda_driver_name(), "libcuda.so.1");
#endif
    // Bare names only: the system's search finds them, never a folder of ours.
    for (const auto& n : all) EXPECT_EQ(n.find_first_of("/\\"), std::string::npos) << n;

    // Each name in turn is the first one present. With present = 2 on the `.so` list, 12 and 11.0
    // fail and 10.1 opens, so four names are recorded: those three and then the driver. In the
    // last round the set merges the two equal names.
    for (std::size_t present = 0; present < all.size(); ++present) {
        ScriptedLoader s;
        s.present = {all[present], all.back(), cuda_driver_name()};  // a later name is there too
        auto loaded = load_cuda_library(s.loader());
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->runtime_name, all[present]);
        // The names up to and including the first hit. The older name that is also present must
        // not show up, which proves that the search stops.
        std::vector<std::string> expected(all.begin(), all.begin() + std::ptrdiff_t(present) + 1);
        expected.emplace_back(cuda_driver_name());
        EXPECT_EQ(s.opened, expected);
        // Both libraries must stay open after a successful load, since the function pointers point
        // into them.
        EXPECT_TRUE(s.closed.empty());
        EXPECT_NE(loaded->cuMemcpy2D_v2, nullptr);
        EXPECT_NE(loaded->cuDestroyExternalMemory, nullptr);
    }
}

TEST(CudaLoader, FailuresCloseWhatWasOpened) {
    const auto names = cuda_runtime_names();
    {
        ScriptedLoader none;
        auto loaded = load_cuda_library(none.loader());
        ASSERT_FALSE(loaded);
        // `rfind(prefix, 0) == 0` means "starts with". The list of tried names after the prefix is
        // left open because it differs by platform.
        EXPECT_EQ(loaded.error().rfind("CUDA runtime library not found (tried ", 0), 0u) << loaded.error();
        // The count equals the runtime names alone, so the driver is not tried when no runtime was
        // found.
        EXPECT_EQ(none.opened.size(), names.size());
    }
    {
        ScriptedLoader no_driver;
        // The third runtime name opens and the driver does not, so exactly one handle has to be
        // given back.
        no_driver.present = {names[2]};
        auto loaded = load_cuda_library(no_driver.loader());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), std::string("CUDA driver library ") + cuda_driver_name() + " not found");
        EXPECT_EQ(no_driver.closed.size(), 1u);
    }
    // The symbols come from both the runtime (`cuda...`) and the driver (`cu...`). Both libraries
    // are already open when a symbol turns out to be missing, hence the two closes expected below.
    for (const char* missing : {"cudaGetDevice", "cuMemcpy2D_v2", "cuDestroyExternalMemory", "cuMemGetAddressRange_v2"}) {
        ScriptedLoader s;
        s.present = {names[0], cuda_driver_name()};
        s.missing = missing;
        auto loaded = load_cuda_library(s.loader());
        ASSERT_FALSE(loaded) << missing;
        EXPECT_EQ(loaded.error().rfind(std::string(missing) + " is missing from ", 0), 0u) << loaded.error();
        EXPECT_EQ(s.closed.size(), 2u);
    }
}

TEST(CudaErrorName, KnownAndUnknownCodes) {
    // The last three rows cover the fallback, which puts the number in brackets: small, inside the
    // range of known codes, and negative.
    const std::pair<int, const char*> cases[] = {{0, "CUDA_SUCCESS"},
                                                 {1, "CUDA_ERROR_INVALID_VALUE"},
                                                 {2, "CUDA_ERROR_OUT_OF_MEMORY"},
                                                 {34, "CUDA_ERROR_STUB_LIBRARY"},
                                                 {100, "CUDA_ERROR_NO_DEVICE"},
                                                 {205, "CUDA_ERROR_MAP_FAILED"},
                                                 {224, "CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY"},
                                                 {400, "CUDA_ERROR_INVALID_HANDLE"},
                                                 {500, "CUDA_ERROR_NOT_FOUND"},
                                                 {719, "CUDA_ERROR_LAUNCH_FAILED"},
                                                 {801, "CUDA_ERROR_NOT_SUPPORTED"},
                                                 {911, "CUDA_ERROR_EXTERNAL_DEVICE"},
                                                 {999, "CUDA_ERROR_UNKNOWN"},
                                                 {9, "CUDA_ERROR(9)"},
                                                 {706, "CUDA_ERROR(706)"},
                                                 {-1, "CUDA_ERROR(-1)"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(cuda_error_name(code), name) << code;
    // Every code of the listed ranges has its own name.
    std::set<std::string> names;
    int known = 0;
    // Fallback names are skipped, so `known` counts codes and the set counts distinct names. Two
    // codes sharing a name would make the set smaller than 87 while `known` stayed the same. A
    // newly named code below 1000 changes both numbers.
    for (int code = 0; code < 1000; ++code) {
        const std::string n = cuda_error_name(code);
        if (n.rfind("CUDA_ERROR(", 0) == 0) continue;
        ++known;
        names.insert(n);
    }
    EXPECT_EQ(known, 87);
    EXPECT_EQ(names.size(), 87u);
}

TEST(CudaWithoutLibrary, OperationsDoNothing) {
    cuda_synchronize(nullptr);
    // Both addresses are 0, so a copy that went ahead without the function table would touch null
    // memory.
    cuda_copy_2d(nullptr, 4, 16, 0, 0, 1, 1);
    free_cuda_interop_buffer(nullptr, true, CudaSharedMemory{});
    // Without a library the answer falls back to device 0.
    EXPECT_EQ(cuda_current_device(nullptr), 0);
    fakes::FakeDevice device(GpuBackend::Vulkan);
    int memory = 0;
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::CUDABuffer{&memory};
    d.size = {4, 4};
    d.stride = 64;
    auto r = import_host_resource(device, d, TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
    // The import must fail before it asks the device for anything, so there is nothing to undo on
    // the device side.
    EXPECT_TRUE(device.calls.empty());
}

#if !defined(_WIN32)

// Tests on the fake CUDA library, which CTest puts on the loader's search path.
class FakeCudaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dynamic loader reads this variable when the process starts. Setting it here would
        // come too late, so the test can only check that the path is there.
        const char* path = std::getenv("LD_LIBRARY_PATH");
        const bool injected = path != nullptr && std::strstr(path, "fake-cuda") != nullptr;
        VX_REQUIRE_ORACLE(injected, "the fake CUDA library's folder on LD_LIBRARY_PATH (run through ctest)");
        cuda = cuda_functions();
        ASSERT_NE(cuda, nullptr) << cuda_library().error();
        ASSERT_TRUE(fakes::FakeCuda::get().ready());
        // The fake is one object shared by the tests of a process, so each test starts by clearing
        // it and selecting device 0.
        fake().reset();
        fake().set_device(0);
    }
    // GoogleTest calls this even when SetUp stopped early. `cuda` is then still null, and the
    // check below keeps the fake from being touched.
    void TearDown() override {
        // A forced failure can leave memory behind on purpose; it is freed here.
        if (cuda != nullptr && fake().ready()) {
            fake().reset();
            fake().set_device(0);
        }
    }
    static fakes::FakeCuda& fake() { return fakes::FakeCuda::get(); }
    // Null until SetUp has passed the path check. The table belongs to the process-wide loader and
    // is not freed here.
    const CudaFunctions* cuda = nullptr;
};

TEST_F(FakeCudaTest, TheLoaderFindsTheSecondRuntimeNameOnTheSearchPath) {
    // This is the second name on the list, so libcudart.so.12 must not be loadable where the test
    // runs.
    EXPECT_EQ(cuda->runtime_name, "libcudart.so.11.0");
    Dl_info info{};
    // `dladdr` returns 0 on failure. On success it gives the file that holds the function, which
    // shows that the fake was loaded and not an installed CUDA of the same name.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(cuda->cudaGetDevice), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("fake-cuda/libcudart.so.11.0"), std::string::npos) << info.dli_fname;
    // Loaded once for the process.
    EXPECT_EQ(cuda_functions(), cuda);
}

TEST_F(FakeCudaTest, PitchedDeviceCopies) {
    struct Case {
        std::size_t width, dst_align, src_align, dst_pitch, src_pitch;
    };
    // A pitch is the width rounded up to its alignment: 7200 / 256 = 28.125, so 29 * 256 = 7424.
    // In the last row, 100 rounds up to 128 with either 64 or 32.
    const Case cases[] = {
        {7200, 256, 1, 7424, 7200},  // into rows aligned to 256
        {7200, 1, 256, 7200, 7424},  // and back
        {7680, 1, 1, 7680, 7680},
        {7680, 0, 0, 7680, 7680},  // 0 counts as 1
        {100, 64, 32, 128, 128},
    };
    const std::size_t rows = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // The target is filled with 0xEE so that a write into the padding after a row can be seen
        // below.
        std::vector<unsigned char> src(c.src_pitch * rows), dst(c.dst_pitch * rows, 0xEE);
        std::iota(src.begin(), src.end(), 0);
        // The fake treats host addresses as device addresses, so plain vectors can stand on both
        // sides.
        cuda_copy_2d(cuda, rows, c.width, reinterpret_cast<cuda::DevicePtr>(dst.data()),
                     reinterpret_cast<cuda::DevicePtr>(src.data()), c.dst_align, c.src_align);
        for (std::size_t y = 0; y < rows; ++y) {
            ASSERT_EQ(std::memcmp(&dst[y * c.dst_pitch], &src[y * c.src_pitch], c.width), 0) << "row " << y;
            for (std::size_t x = c.width; x < c.dst_pitch; ++x) ASSERT_EQ(dst[y * c.dst_pitch + x], 0xEE);
        }
    }
    // A failing copy is logged with the driver's error name.
    vantorix::log::CaptureSink log;
    // The copy hands no error back to the caller here, so the log is the place to see the failure.
    // Code 1 is the one named INVALID_VALUE.
    fake().fail("cuMemcpy2D_v2", 1);
    std::vector<unsigned char> a(64), b(64);
    cuda_copy_2d(cuda, 1, 64, reinterpret_cast<cuda::DevicePtr>(a.data()), reinterpret_cast<cuda::DevicePtr>(b.data()), 1, 1);
    EXPECT_TRUE(log.contains("Call to cuMemcpy2D_v2 failed: CUDA_ERROR_INVALID_VALUE"));
}

TEST_F(FakeCudaTest, HostCopiesRefuseShortPitchesAndReportFailures) {
    // Four rows of 32 bytes, with 8 bytes of padding per row on the device side. The data runs
    // from 1 to 128 and so never equals the zero fill of the targets.
    std::vector<unsigned char> host(4 * 32), device(4 * 40, 0);
    std::iota(host.begin(), host.end(), 1);
    ASSERT_TRUE(cuda_copy_host_to_device(*cuda, reinterpret_cast<cuda::DevicePtr>(device.data()), 40, host.data(), 32, 32, 4));
    std::vector<unsigned char> back(4 * 32, 0);
    ASSERT_TRUE(cuda_copy_device_to_host(*cuda, back.data(), 32, reinterpret_cast<cuda::DevicePtr>(device.data()), 40, 32, 4));
    EXPECT_EQ(back, host);
    EXPECT_EQ(device[32], 0);  // the padding of a device row is not written
    // A pitch of 31 cannot hold a 32-byte row. This comes before the forced failure, so the
    // refusal is due to the pitch alone.
    EXPECT_FALSE(cuda_copy_device_to_host(*cuda, back.data(), 31, reinterpret_cast<cuda::DevicePtr>(device.data()), 40, 32, 4));
    fake().fail("cuMemcpy2D_v2", 700);
    auto failed = cuda_copy_device_to_host(*cuda, back.data(), 32, reinterpret_cast<cuda::DevicePtr>(device.data()), 40, 32, 4);
    ASSERT_FALSE(failed);
    // Unlike `cuda_copy_2d`, the host copies return the driver's error to the caller.
    EXPECT_EQ(failed.error(), "Call to cuMemcpy2D_v2 failed: CUDA_ERROR_ILLEGAL_ADDRESS");
}

// Describes memory that the caller keeps: the pointer is stored as it is, so the vector behind it
// must outlive the use of the descriptor. `stride` is in bytes.
PixelBufferDesc cuda_buffer(void* memory, std::size_t w, std::size_t h, std::int64_t stride) {
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::CUDABuffer{memory};
    d.size = {w, h};
    d.stride = stride;
    d.copied_per_frame = true;
    return d;
}

// Vulkan: CUDA reserves, allocates, exports a file descriptor, maps; the device imports it as a
// buffer of the frame's size, and the per-frame copies keep the host's pitch.
TEST_F(FakeCudaTest, ExportedMemoryOnVulkan) {
    // A device other than the default 0, so that the checks below fail if the current device is
    // not asked for.
    fake().set_device(3);
    const std::size_t w = 1920, h = 1080, stride = 7680;
    std::vector<unsigned char> host_in(stride * h), host_out(stride * h, 0);
    // One row advances `i * 7` by 53760 = 210 * 256, so that term alone would give identical rows.
    // Adding the row number shifts each row by one, and a copy that lands a row off is caught.
    for (std::size_t i = 0; i < host_in.size(); ++i) host_in[i] = static_cast<unsigned char>(i * 7 + i / 7680);
    vantorix::log::CaptureSink log;
    fakes::FakeDevice device(GpuBackend::Vulkan);
    {
        auto in = import_host_resource(device, cuda_buffer(host_in.data(), w, h, stride), TextureFormat::RGBA8Unorm, true,
                                       nullptr, cuda);
        ASSERT_TRUE(in) << in.error().message;
        EXPECT_EQ(in->interop(), HostResource::Interop::CudaExported);
        EXPECT_EQ(in->texture(), nullptr);
        ASSERT_NE(in->buffer(), nullptr);
        const CudaSharedMemory& mem = *in->cuda();
        // 7680 * 1080 = 8294400 bytes, rounded up to 8 MiB. CUDA's side keeps the rounded size,
        // while the device is told the frame's size.
        EXPECT_EQ(mem.size, 8388608u);
        // An alignment of 1 adds no padding, so the shared rows keep the host's pitch of 7680 and
        // the whole buffer can be compared at once.
        EXPECT_EQ(mem.row_alignment, 1u);
        const auto& seen = device.buffers.at(in->buffer());
        EXPECT_EQ(seen.size, 8294400u);  // the frame, not the aligned size
        EXPECT_TRUE(seen.is_input);
        EXPECT_EQ(fake().last_location(), 3);  // the thread's current device
        EXPECT_EQ(fake().last_handle_types(), cuda::kHandlePosixFileDescriptor);
        EXPECT_TRUE(log.contains(fmt::format("Creating CUDA memory 0x{:08x} (device 3) | size: 8294400, aligned size: 8388608",
                                             mem.device_ptr)));
        // The exported descriptor was closed after the import.
        EXPECT_LT(fcntl(static_cast<int>(mem.exported_handle), F_GETFD), 0);

        // Taken as a difference, so that synchronizations during the import do not count.
        const int syncs = fake().synchronizations();
        cuda_copy_input(cuda, *in, cuda_buffer(host_in.data(), w, h, stride));
        EXPECT_EQ(fake().synchronizations() - syncs, 2);
        EXPECT_EQ(std::memcmp(seen.memory, host_in.data(), host_in.size()), 0);

        auto out = import_host_resource(device, cuda_buffer(host_out.data(), w, h, stride), TextureFormat::RGBA8Unorm, false,
                                        nullptr, cuda);
        ASSERT_TRUE(out);
        auto& written = device.buffers.at(out->buffer());
        EXPECT_FALSE(written.is_input);
        // The values run from 5 to 255 and never equal the zeros in `host_out`, so a byte that was
        // not copied shows up. 251 does not divide the row length, so neighbouring rows differ
        // too.
        for (std::size_t i = 0; i < host_out.size(); ++i) written.memory[i] = static_cast<unsigned char>(255 - i % 251);
        cuda_copy_output(cuda, *out, cuda_buffer(host_out.data(), w, h, stride));
        EXPECT_EQ(std::memcmp(host_out.data(), written.memory, host_out.size()), 0);
    }
    // Checked after the block because the resources free their memory when they go out of scope.
    EXPECT_TRUE(log.contains("Freeing CUDA address: 0x"));
    EXPECT_EQ(fake().live(), 0);  // unmapped and the ranges freed
}

// Direct3D 12: the device makes the shared buffer with rows padded to 256 bytes, CUDA imports it.
TEST_F(FakeCudaTest, ImportedMemoryOnDirect3D12) {
    // 1800 pixels of 4 bytes make 7200, which is not a multiple of 256, so the shared rows grow to
    // 7424 and the two pitches differ.
    const std::size_t w = 1800, h = 8, stride = 7200;
    std::vector<unsigned char> host_in(stride * h), host_out(stride * h, 0);
    std::iota(host_in.begin(), host_in.end(), 3);
    vantorix::log::CaptureSink log;
    fakes::FakeDevice device(GpuBackend::Direct3D12);
    {
        auto in = import_host_resource(device, cuda_buffer(host_in.data(), w, h, stride), TextureFormat::RGBA8Unorm, true,
                                       nullptr, cuda);
        ASSERT_TRUE(in) << in.error().message;
        EXPECT_EQ(in->interop(), HostResource::Interop::CudaImported);
        ASSERT_NE(in->texture(), nullptr);
        EXPECT_EQ(in->cuda()->row_alignment, 256u);
        // The order matters: the shared buffer comes first and the texture after it.
        EXPECT_EQ(device.calls, (std::vector<std::string>{"create_shared_buffer", "create_texture"}));
        const auto& shared = device.buffers.at(in->buffer());
        // CUDA must import the size the device really mapped, at least 7424 * 8 = 59392 bytes, and
        // not the host's 57600.
        EXPECT_EQ(in->cuda()->size, shared.mapped);
        EXPECT_GE(shared.mapped, 7424u * h);
        cuda_copy_input(cuda, *in, cuda_buffer(host_in.data(), w, h, stride));
        for (std::size_t y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(shared.memory + y * 7424, host_in.data() + y * stride, stride), 0) << y;
        // The same resource is read back, so the data makes a round trip and the 224 padding bytes
        // of each row must be dropped again.
        cuda_copy_output(cuda, *in, cuda_buffer(host_out.data(), w, h, stride));
        EXPECT_EQ(host_out, host_in);
    }
    EXPECT_TRUE(log.contains("Freeing CUDA pointer: 0x"));
    EXPECT_EQ(fake().live(), 0);
}

// A device that cannot take outside memory answers "cannot share" (the frame takes the copy path
// or the next back end), and the CUDA side made for it is freed again.
TEST_F(FakeCudaTest, ADeviceThatCannotShareLeavesNothing) {
    std::vector<unsigned char> host(64 * 16);
    // Vulkan covers memory that CUDA has already made and must give back; Direct3D 12 covers a
    // buffer the device is asked to make first.
    for (GpuBackend b : {GpuBackend::Vulkan, GpuBackend::Direct3D12}) {
        fakes::FakeDevice device(b);
        device.shares = false;
        auto r = import_host_resource(device, cuda_buffer(host.data(), 16, 16, 64), TextureFormat::RGBA8Unorm, true, nullptr,
                                      cuda);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().cannot_share) << r.error().message;
        EXPECT_EQ(fake().live(), 0);
        EXPECT_TRUE(device.buffers.empty());
    }
}

TEST_F(FakeCudaTest, ForcedFailuresOfTheExport) {
    struct Case {
        const char* call;
        bool imports;       // the set-up still ends with a buffer (the failure only logged)
        bool leaves_memory; // the fake still holds memory the test frees
    };
    // A failed granularity, create or export call ends the import. A failed reserve or access call
    // is only logged, because the device needs just the exported handle. A failed address free
    // happens at teardown, so the import succeeds but the range stays.
    const Case cases[] = {
        {"cuMemGetAllocationGranularity", false, false},
        {"cuMemAddressReserve", true, false},  // the map fails, the device still imports the handle
        {"cuMemCreate", false, false},
        {"cuMemExportToShareableHandle", false, false},
        {"cuMemSetAccess", true, false},
        {"cuMemAddressFree", true, true},
    };
    std::vector<unsigned char> host(64 * 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Clears what an earlier case left behind, since the count of live memory at the end of
        // the loop must belong to this case alone.
        fake().reset();
        fake().fail(c.call, 2);
        vantorix::log::CaptureSink log;
        fakes::FakeDevice device(GpuBackend::Vulkan);
        {
            auto r = import_host_resource(device, cuda_buffer(host.data(), 16, 16, 64), TextureFormat::RGBA8Unorm, true,
                                          nullptr, cuda);
            // The result dies with this inner block, so its teardown calls are logged and counted
            // before the checks that follow. The device is declared outside and outlives it.
            EXPECT_EQ(bool(r), c.imports) << (r ? "" : r.error().message);
        }
        EXPECT_TRUE(log.contains(std::string("Call to ") + c.call + " failed: CUDA_ERROR_OUT_OF_MEMORY"));
        EXPECT_TRUE(device.buffers.empty());
        EXPECT_EQ(fake().live() > 0, c.leaves_memory);
    }
    fake().reset();
    // Code 1 instead of the 2 used above shows that the message follows the driver's code. Here
    // the failure must reach the caller in the result as well as the log.
    fake().fail("cuMemGetAllocationGranularity", 1);
    fakes::FakeDevice device(GpuBackend::Vulkan);
    auto r = import_host_resource(device, cuda_buffer(host.data(), 16, 16, 64), TextureFormat::RGBA8Unorm, true, nullptr, cuda);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Call to cuMemGetAllocationGranularity failed: CUDA_ERROR_INVALID_VALUE");
    EXPECT_TRUE(device.calls.empty());  // no device import without memory
}

#endif

}  // namespace
