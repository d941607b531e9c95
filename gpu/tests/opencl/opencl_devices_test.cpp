// OpenCL device listing and choice: the ranking rules on a fake call table with named platforms and
// devices (cases no single machine shows), the sharing properties per input kind, the slot kept by
// a failed choice; the real listing against clinfo's names, and our declarations against the
// Khronos headers.

#include <vantorix/gpu/opencl.hpp>

#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include "opencl_value_names.hpp"

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vantorix::gpu {
// The Khronos headers' values, read in a file of their own (their macros would replace our names).
std::vector<std::pair<std::string, long long>> khronos_values();
namespace {

using namespace cl;

// ---- the fake

struct FakeDevice {
    // Members keep this order because the tables below set them by designated initialisers, which
    // C++ accepts only in declaration order.
    std::string name, vendor, version = "OpenCL 3.0 fake";
    // A bit mask, not a single kind: one test gives a device the GPU and the default bit together.
    cl_device_type type = CL_DEVICE_TYPE_GPU;
    std::string extensions;
    // Makes only the name query fail; the vendor, version, extensions and type of the same device
    // still answer.
    bool unreadable_name = false;
};
struct FakePlatform {
    // The default extensions hold no GL sharing, so a platform that should offer it has to say so.
    std::string name, version = "OpenCL 3.0", extensions = "cl_khr_icd";
    std::vector<FakeDevice> devices;
};
struct FakeMachine {
    std::vector<FakePlatform> platforms;
    // The terminating zero is stripped, so an empty inner list means a context made without
    // properties.
    std::vector<std::vector<cl_context_properties>> contexts;  // properties of each clCreateContext
    int released = 0;
    bool fail_context = false;
    int platform_queries = 0;  // calls of clGetPlatformIDs
};
// The entry points are plain C functions with no user argument, so they reach the test's machine
// through this pointer. It is null between tests, and only fake_release_context copes with that;
// each other fake needs a machine set.
FakeMachine* g_machine = nullptr;

// Handles: platform p is (p + 1) * 1000, its device d is that plus d + 1.
cl_platform_id platform_handle(std::size_t p) { return reinterpret_cast<cl_platform_id>((p + 1) * 1000); }
// The third device of the second platform (p = 1, d = 2) is 2003. Handles are never null, and the
// scheme holds up to 999 devices per platform: one more would give 2000, the second platform's own
// handle.
cl_device_id device_handle(std::size_t p, std::size_t d) { return reinterpret_cast<cl_device_id>((p + 1) * 1000 + d + 1); }
// Undoes platform_handle: 2000 / 1000 - 1 is index 1. The index is not checked, and the reference
// lives only until the test changes the machine's platforms.
const FakePlatform& platform_of(cl_platform_id id) { return g_machine->platforms[reinterpret_cast<std::uintptr_t>(id) / 1000 - 1]; }
const FakeDevice& device_of(cl_device_id id) {
    const auto v = reinterpret_cast<std::uintptr_t>(id);
    // 2003 gives platform 2003 / 1000 - 1 = 1 and device 2003 % 1000 - 1 = 2.
    return g_machine->platforms[v / 1000 - 1].devices[v % 1000 - 1];
}

// Follows the OpenCL query protocol: a call with a null value learns the size, a second one
// fetches the data. The size is written even when the buffer turns out too small; in that case
// nothing is copied.
cl_int put(const void* data, std::size_t n, std::size_t size, void* value, std::size_t* size_ret) {
    if (size_ret) *size_ret = n;
    if (value) {
        if (size < n) return CL_INVALID_VALUE;
        std::memcpy(value, data, n);
    }
    return CL_SUCCESS;
}
cl_int put_text(const std::string& s, std::size_t size, void* value, std::size_t* size_ret) {
    // The terminating null is part of the reported size, as in OpenCL: the name "B" reports 2
    // bytes.
    return put(s.c_str(), s.size() + 1, size, value, size_ret);
}

cl_int fake_platform_ids(cl_uint n, cl_platform_id* out, cl_uint* count) {
    // Calls that only ask for the count are counted too, so one search may add more than one;
    // tests compare two readings instead of expecting a fixed number.
    ++g_machine->platform_queries;
    if (count) *count = static_cast<cl_uint>(g_machine->platforms.size());
    // An ICD loader without platforms answers with this error, not with success and a count of
    // zero. The count has already been written by then.
    if (g_machine->platforms.empty()) return CL_PLATFORM_NOT_FOUND_KHR;
    // Writes no more than n handles, while the count above still gives the full number of
    // platforms.
    for (cl_uint i = 0; out && i < n && i < g_machine->platforms.size(); ++i) out[i] = platform_handle(i);
    return CL_SUCCESS;
}
cl_int fake_platform_info(cl_platform_id p, cl_platform_info what, std::size_t size, void* value, std::size_t* ret) {
    const FakePlatform& fp = platform_of(p);
    switch (what) {
        case CL_PLATFORM_NAME: return put_text(fp.name, size, value, ret);
        case CL_PLATFORM_VERSION: return put_text(fp.version, size, value, ret);
        case CL_PLATFORM_EXTENSIONS: return put_text(fp.extensions, size, value, ret);
        default: return CL_INVALID_VALUE;
    }
}
// A device matches when it shares at least one bit with the requested types, so a GPU that is also
// the default device is found by either bit.
cl_int fake_device_ids(cl_platform_id p, cl_device_type types, cl_uint n, cl_device_id* out, cl_uint* count) {
    const std::size_t pi = reinterpret_cast<std::uintptr_t>(p) / 1000 - 1;
    cl_uint found = 0;
    for (std::size_t d = 0; d < g_machine->platforms[pi].devices.size(); ++d)
        if (g_machine->platforms[pi].devices[d].type & types) {
            // Matches are packed at the front of the output, but each handle keeps the device's
            // own position: with a CPU first and a GPU second, asking for GPUs puts handle 1002
            // into out[0].
            if (out && found < n) out[found] = device_handle(pi, d);
            ++found;
        }
    if (count) *count = found;
    // No match is an error in OpenCL, so a platform without suitable devices must be skipped by
    // the caller and not end its search.
    return found ? CL_SUCCESS : CL_DEVICE_NOT_FOUND;
}
cl_int fake_device_info(cl_device_id d, cl_device_info what, std::size_t size, void* value, std::size_t* ret) {
    const FakeDevice& fd = device_of(d);
    switch (what) {
        case CL_DEVICE_NAME:
            if (fd.unreadable_name) return CL_OUT_OF_RESOURCES;
            return put_text(fd.name, size, value, ret);
        case CL_DEVICE_VENDOR: return put_text(fd.vendor, size, value, ret);
        case CL_DEVICE_VERSION: return put_text(fd.version, size, value, ret);
        case CL_DEVICE_EXTENSIONS: return put_text(fd.extensions, size, value, ret);
        case CL_DEVICE_TYPE: return put(&fd.type, sizeof fd.type, size, value, ret);
        default: return CL_INVALID_VALUE;
    }
}
cl_context fake_create_context(const cl_context_properties* props, cl_uint, const cl_device_id*,
                               void (*)(const char*, const void*, std::size_t, void*), void*, cl_int* err) {
    // Fails before anything is recorded, so the contexts list holds successful creations only.
    if (g_machine->fail_context) {
        *err = CL_OUT_OF_RESOURCES;
        return nullptr;
    }
    std::vector<cl_context_properties> list;
    // The list is name and value pairs ended by a zero. The copy stops at the first zero, so a
    // pair with a null value would cut it short.
    for (; *props; ++props) list.push_back(*props);
    g_machine->contexts.push_back(list);
    *err = CL_SUCCESS;
    // The handle is the number of contexts made so far, so the first is 1 and none is null.
    // Counting restarts with each machine, so handles repeat from test to test.
    return reinterpret_cast<cl_context>(g_machine->contexts.size());
}
// Counts each release without looking at the handle, so a context left in the slot by an earlier
// test counts towards the current machine.
cl_int fake_release_context(cl_context) {
    // (the process-wide slot may release a fake context after the test that made it)
    if (g_machine) ++g_machine->released;
    return CL_SUCCESS;
}

// Only the calls that listing, choosing and releasing go through in these tests are filled in.
// Code under test that starts to use another entry point needs a fake for it here.
Api fake_api() {
    Api a;
    a.clGetPlatformIDs = &fake_platform_ids;
    a.clGetPlatformInfo = &fake_platform_info;
    a.clGetDeviceIDs = &fake_device_ids;
    a.clGetDeviceInfo = &fake_device_info;
    a.clCreateContext = &fake_create_context;
    a.clReleaseContext = &fake_release_context;
    return a;
}

constexpr std::uint64_t kGpuAcc = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR;

// Only the addresses of these two matter: they stand for a current GL context and its display and
// must differ, so that a swapped pair shows up.
int g_gl_context, g_gl_display;
void* gl_context() { return &g_gl_context; }
void* gl_display() { return &g_gl_display; }

// Static: the process-wide slot keeps a pointer to the table its context came from.
const Api g_fake_api = fake_api();

// The machine is new for each test, while the call table, the context slot and the memory of
// failed searches outlive it.
struct FakeFixture : ::testing::Test {
    FakeMachine machine;
    const Api& api = g_fake_api;
    void SetUp() override {
        // Must come before the listing, since the fakes read the machine through this pointer. The
        // machine is still empty then; the listing serves only to clear a remembered failure.
        g_machine = &machine;
        (void)list_opencl_devices(api, kGpuAcc);  // the fake table is shared: no earlier test's failed search
    }
    // Runs before the machine member is destroyed, so a late release of a slot's context finds
    // null and not a dangling pointer.
    void TearDown() override { g_machine = nullptr; }
};

// Covers each reason for leaving a device out: a type not asked for, the Microsoft Basic Render
// Driver, a version text without a number, and a platform with no devices, whose error must not
// stop the listing.
TEST_F(FakeFixture, ListingNamesUsableDevicesInEnumerationOrder) {
    machine.platforms = {
        {.name = "Intel(R) OpenCL", .devices = {{.name = "Iris Xe", .version = "OpenCL 2.1 NEO"},
                                                {.name = "CPU", .type = CL_DEVICE_TYPE_CPU}}},
        {.name = "Microsoft", .devices = {{.name = "Microsoft Basic Render Driver"}}},
        {.name = "AMD Accelerated Parallel Processing",
         .devices = {{.name = "gfx1030", .version = "OpenCL 12.34 AMD-APP"},
                     {.name = "garbled", .version = "bogus"},
                     {.name = "FPGA", .version = "OpenCL 1.2", .type = CL_DEVICE_TYPE_ACCELERATOR}}},
        {.name = "Empty"},
    };
    // A label is platform, device and the bare version number, so "OpenCL 2.1 NEO" becomes "2.1".
    // Asking for all types below adds only the CPU device, making four; the render driver and the
    // garbled version stay out.
    EXPECT_EQ(list_opencl_devices(api, kGpuAcc),
              (std::vector<std::string>{"Intel(R) OpenCL Iris Xe: 2.1", "AMD Accelerated Parallel Processing gfx1030: 12.34",
                                        "AMD Accelerated Parallel Processing FPGA: 1.2"}));
    // with CPU devices asked for too
    EXPECT_EQ(list_opencl_devices(api, CL_DEVICE_TYPE_ALL).size(), 4u);
    // With no platforms the enumeration itself returns an error, which has to come out as an empty
    // list.
    machine.platforms.clear();
    EXPECT_TRUE(list_opencl_devices(api, kGpuAcc).empty());
}

// A ranking word found on any platform beats enumeration order; order decides only between devices
// matching the same word. Without a word, the first device with the GPU bit is taken.
TEST_F(FakeFixture, RankingWordsOrderTheChoice) {
    struct Case {
        const char* what;
        std::vector<FakePlatform> platforms;
        // Unlike a listing entry, this label carries no version.
        std::string chosen;  // "[OpenCL] …" label, empty: NoDevice
    };
    // The default-device case has type 4 | 1 = 5, so the fallback has to test the GPU bit and not
    // compare the whole value. The accelerator ahead of the Mali has type 8, lacks that bit and is
    // passed over.
    const Case cases[] = {
        {"nvidia beats an earlier radeon",
         {{.name = "AMD", .devices = {{.name = "Radeon RX 6800", .vendor = "AMD"}}},
          {.name = "NVIDIA CUDA", .devices = {{.name = "Tesla T4", .vendor = "NVIDIA"}}}},
         "[OpenCL] NVIDIA CUDA Tesla T4"},
        {"case does not matter",
         {{.name = "X", .devices = {{.name = "Graphics 630", .vendor = "Intel"}, {.name = "GEFORCE GTX", .vendor = "n"}}}},
         "[OpenCL] X GEFORCE GTX"},
        {"the earlier platform and device win within a word",
         {{.name = "P1", .devices = {{.name = "Radeon A"}, {.name = "Radeon B"}}}, {.name = "P2", .devices = {{.name = "Radeon C"}}}},
         "[OpenCL] P1 Radeon A"},
        {"quadro before radeon before graphics",
         {{.name = "P", .devices = {{.name = "Intel UHD Graphics"}, {.name = "FirePro W"}, {.name = "Quadro P"}}}},
         "[OpenCL] P Quadro P"},
        {"the basic render driver is not filtered here",
         {{.name = "P", .devices = {{.name = "Microsoft Basic Render Driver graphics"}}}},
         "[OpenCL] P Microsoft Basic Render Driver graphics"},
        {"no word: the first GPU",
         {{.name = "P", .devices = {{.name = "Accel", .type = CL_DEVICE_TYPE_ACCELERATOR}, {.name = "Mali-G78"}}}},
         "[OpenCL] P Mali-G78"},
        {"no word: a GPU that is also the default device",
         {{.name = "P", .devices = {{.name = "Mali-G78", .type = CL_DEVICE_TYPE_GPU | 1 /* DEFAULT */}}}},
         "[OpenCL] P Mali-G78"},
        {"no word and only an accelerator: none", {{.name = "P", .devices = {{.name = "Accel", .type = CL_DEVICE_TYPE_ACCELERATOR}}}}, ""},
        {"only a CPU device: none", {{.name = "P", .devices = {{.name = "NVIDIA", .type = CL_DEVICE_TYPE_CPU}}}}, ""},
        {"an unreadable name counts as empty",
         {{.name = "P", .devices = {{.name = "radeon", .type = CL_DEVICE_TYPE_ACCELERATOR, .unreadable_name = true}, {.name = "other"}}}},
         "[OpenCL] P other"},
    };
    for (const Case& c : cases) {
        machine.platforms = c.platforms;
        (void)list_opencl_devices(api, kGpuAcc);  // another machine: its devices are listed
        // The first mask says which devices are considered, the second which of them may be taken
        // when no word matches. That is why an accelerator alone ends in NoDevice, and a CPU named
        // NVIDIA is not considered at all.
        auto chosen = choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, std::nullopt, GlCurrent{});
        if (c.chosen.empty()) {
            // Stops the test on an unexpected success, because the error read next exists only in
            // a failed result.
            ASSERT_FALSE(chosen) << c.what;
            EXPECT_EQ(chosen.error().kind, OpenClError::Kind::NoDevice) << c.what;
        } else if (chosen) {
            EXPECT_EQ(chosen->label, c.chosen) << c.what;
        } else {
            ADD_FAILURE() << c.what << ": " << chosen.error().debug();
        }
    }
}

// Every frame's set-up asked for a device again, and each found none: one error line per frame. A
// search that found nothing is kept until the devices are listed again.
TEST_F(FakeFixture, AFailedSearchIsRememberedUntilTheDevicesAreListed) {
    machine.platforms = {{.name = "P", .devices = {{.name = "cpu", .type = CL_DEVICE_TYPE_CPU}}}};
    // Holds only because SetUp listed the same types with the same table, which cleared what
    // earlier tests left.
    EXPECT_FALSE(opencl_device_search_failed(api, kGpuAcc));
    int after_first = 0;
    for (int frame = 0; frame < 3; ++frame) {
        auto chosen = choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, std::nullopt, GlCurrent{});
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().kind, OpenClError::Kind::NoDevice);
        // The first frame really searches, so its query count is the baseline the two later frames
        // must not raise.
        if (frame == 0) after_first = machine.platform_queries;
    }
    EXPECT_EQ(machine.platform_queries, after_first) << "the devices were searched again";
    EXPECT_TRUE(opencl_device_search_failed(api, kGpuAcc));
    EXPECT_FALSE(opencl_device_search_failed(api, CL_DEVICE_TYPE_ALL)) << "other device types were not searched";
    // A device appears; listing the devices again lets the next choice find it.
    machine.platforms[0].devices.push_back({.name = "Radeon", .vendor = "AMD"});
    // One and not two: the CPU device is still there, but its type is not in the mask. This call
    // is also what forgets the failed search.
    EXPECT_EQ(list_opencl_devices(api, kGpuAcc).size(), 1u);
    EXPECT_FALSE(opencl_device_search_failed(api, kGpuAcc));
    auto chosen = choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, std::nullopt, GlCurrent{});
    // The streamed text is evaluated only when the assertion fails, so reading the error is valid
    // here.
    ASSERT_TRUE(chosen) << chosen.error().debug();
    EXPECT_EQ(chosen->label, "[OpenCL] P Radeon");
}

TEST_F(FakeFixture, ChoiceFillsTheSlotWithTheBuffersKeyAndAFailedOneKeepsIt) {
    machine.platforms = {{.name = "NVIDIA CUDA", .extensions = "cl_khr_icd cl_khr_gl_sharing",
                          .devices = {{.name = "RTX 4090", .vendor = "NVIDIA Corporation"}}}};
    auto chosen = choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, std::nullopt, GlCurrent{});
    ASSERT_TRUE(chosen);
    // The name is vendor and device, whereas the label used in the ranking test is platform and
    // device.
    EXPECT_EQ(chosen->name, "NVIDIA Corporation RTX 4090");
    auto slot = opencl_context_slot();
    ASSERT_TRUE(slot);
    // Key 0 marks a context chosen without buffers.
    EXPECT_EQ(slot->buffers_key, 0u);
    EXPECT_EQ(slot->device, device_handle(0, 0));
    EXPECT_EQ(slot->platform, platform_handle(0));
    // the properties: the platform only without buffers
    ASSERT_EQ(machine.contexts.size(), 1u);
    // One pair, the platform property and the handle 1000; the fake has dropped the closing zero.
    EXPECT_EQ(machine.contexts[0], (std::vector<cl_context_properties>{CL_CONTEXT_PLATFORM,
                                                                      reinterpret_cast<cl_context_properties>(platform_handle(0))}));

    PixelBufferDesc d;
    d.size = {64, 32};
    // 64 pixels of 4 bytes make a row of 256 bytes.
    d.stride = 256;
    FrameBufferPair b{d, d};
    int device;
    // The first choice may itself have released a context left by an earlier test, so the count
    // starts again here to see the next replacement alone.
    machine.released = 0;
    // The fake never follows the device pointer, so the address of a local serves as a
    // recognisable value.
    b.input.data.value = PixelBufferRef::DirectX11{nullptr, &device, nullptr};
    // The device is the same as before, but the buffers differ, and a context made without sharing
    // properties cannot serve D3D11 textures; hence a new one is made.
    ASSERT_TRUE(choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, b, GlCurrent{}));
    EXPECT_EQ(opencl_context_slot()->buffers_key, buffers_key(b));
    EXPECT_EQ(machine.released, 1);  // the first context, replaced
    EXPECT_EQ(machine.contexts[1][0], CL_CONTEXT_D3D11_DEVICE_KHR);
    EXPECT_EQ(machine.contexts[1][1], reinterpret_cast<cl_context_properties>(&device));

    // a failed choice leaves the slot as it was
    const auto before = opencl_context_slot();
    machine.fail_context = true;
    // Another input kind, so the context in the slot does not fit and clCreateContext is reached
    // and fails.
    b.input.data.value = PixelBufferRef::Cpu{};
    auto failed = choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, b, GlCurrent{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().debug(), "Api { call: \"clCreateContext\", status: -5 (CL_OUT_OF_RESOURCES) }");
    EXPECT_EQ(opencl_context_slot()->context, before->context);
    EXPECT_EQ(opencl_context_slot()->buffers_key, before->buffers_key);
    machine.fail_context = false;
    // The second way to fail: the search finds no platform at all, before any context is
    // attempted. The slot must survive this one too.
    machine.platforms.clear();
    EXPECT_FALSE(choose_opencl_device(api, kGpuAcc, CL_DEVICE_TYPE_GPU, b, GlCurrent{}));
    EXPECT_EQ(opencl_context_slot()->context, before->context);
}

TEST_F(FakeFixture, SharingPropertiesFollowTheInputKind) {
    // Two functions that return the current context and display, and the property name under which
    // the display is passed; on another window system that name differs.
    const GlCurrent gl{&gl_context, &gl_display, CL_EGL_DISPLAY_KHR};
    PixelBufferDesc d;
    int dx_device;
    struct Case {
        PixelBufferRef ref;
        std::vector<cl_context_properties> expected;
    };
    const Case cases[] = {
        {{PixelBufferRef::Cpu{}}, {}},
        {{PixelBufferRef::OpenCL{nullptr, nullptr}}, {}},
        {{PixelBufferRef::DirectX11{nullptr, &dx_device, nullptr}},
         {CL_CONTEXT_D3D11_DEVICE_KHR, reinterpret_cast<cl_context_properties>(&dx_device)}},
        {{PixelBufferRef::OpenGL{5, nullptr}},
         {CL_GL_CONTEXT_KHR, reinterpret_cast<cl_context_properties>(&g_gl_context), CL_EGL_DISPLAY_KHR,
          reinterpret_cast<cl_context_properties>(&g_gl_display)}},
        {{PixelBufferRef::Vulkan{}}, {}},
    };
    for (const auto& c : cases) {
        FrameBufferPair b{d, d};
        b.input.data = c.ref;
        b.output.data.value = PixelBufferRef::DirectX11{nullptr, &dx_device, nullptr};  // only the input counts
        EXPECT_EQ(opencl_context_properties(b, gl), c.expected) << static_cast<int>(kind_of(c.ref));
    }
    // Without buffers nothing is shared, even though a GL context is available.
    EXPECT_TRUE(opencl_context_properties(std::nullopt, gl).empty());
    // only devices with GL sharing are offered for the OpenGL mode
    machine.platforms = {{.name = "P", .devices = {{.name = "A", .extensions = "cl_khr_gl_sharing_x"},
                                                   {.name = "B", .extensions = "cl_khr_fp16 cl_khr_gl_sharing"}}}};
    // Extension names must match as whole words: device A's "cl_khr_gl_sharing_x" contains the
    // wanted name but is a different extension.
    EXPECT_EQ(list_gl_sharing_devices(api, kGpuAcc), std::vector<std::string>{"B"});
}

TEST(OpenClError, DebugForms) {
    OpenClError build = OpenClError::api("clBuildProgram", -11);
    build.build_log = "error: \"half\" unknown";
    // Quotes inside the log are escaped so that the text stays one quoted string. An error without
    // a build log has no log part at all, as the clCreateContext failure above shows.
    EXPECT_EQ(build.debug(), "Api { call: \"clBuildProgram\", status: -11 (CL_BUILD_PROGRAM_FAILURE), log: \"error: \\\"half\\\" unknown\" }");
    EXPECT_EQ(OpenClError::no_device().debug(), "NoDevice");
    EXPECT_EQ(OpenClError::unsupported("Unsupported buffer Vulkan").debug(), "UnsupportedBuffer(\"Unsupported buffer Vulkan\")");
    // A status without a known name falls back to its number, so nothing is lost from the message.
    EXPECT_EQ(error_name(-9999), "CL_ERROR(-9999)");
}

TEST(KernelTemplate, SpecialisationFollowsTheFormatKernelAndOverlaySwitch) {
    KernelParams k;
    // Four half-float channels of 2 bytes each.
    k.bytes_per_pixel = 8;
    k.interpolation = 4;
    // With the overlay bit clear, the overlay test must vanish from the kernel text altogether
    // instead of being evaluated per pixel.
    k.flags = 0;
    const std::string half = opencl_program_text(opencl_pixel_types(PixelType::RgbaF16), DistortionModel::Poly3,
                                                 DistortionModel::GoProSuperview, k);
    EXPECT_NE(half.find("#pragma OPENCL EXTENSION cl_khr_fp16 : enable"), std::string::npos);
    EXPECT_NE(half.find("convert_half4_to_float4"), std::string::npos);
    EXPECT_EQ(half.find("params->flags & 8"), std::string::npos);
    // the other flags and the frame's features are the processor's constants too
    EXPECT_EQ(half.find("params->flags & "), std::string::npos);
    EXPECT_NE(half.find("#define BACKGROUND_MODE 0"), std::string::npos);
    // The interpolation value 4 is pasted into the preprocessor condition, so the branch is
    // settled when the kernel is built.
    EXPECT_NE(half.find("#if 4 == 4"), std::string::npos);
    // A placeholder left in the text would reach the OpenCL compiler as an unknown identifier.
    for (const char* placeholder : {"DATA_TYPE", "DATA_CONVERT", "PIXEL_BYTES", "INTERPOLATION", "LENS_MODEL_FUNCTIONS", "EXTENSIONS;"})
        EXPECT_EQ(half.find(placeholder), std::string::npos) << placeholder;
    EXPECT_NE(half.find(std::string(core::distortion_models::opencl_texts()[2]).substr(0, 40)), std::string::npos);
    // With the overlay on, its flag is still tested at run time, so the text must contain the
    // check the first kernel lacked.
    k.flags = kernel_flags::kDrawOverlay;
    k.bytes_per_pixel = 4;
    const std::string u8 = opencl_program_text(opencl_pixel_types(PixelType::RgbaU8), DistortionModel::OpenCVFisheye,
                                               std::nullopt, k);
    EXPECT_EQ(u8.find("cl_khr_fp16"), std::string::npos);
    EXPECT_NE(u8.find("params->flags & 8"), std::string::npos);
    // This conversion clamps and rounds to the nearest even value: 300.0 becomes 255 and 2.5
    // becomes 2, where a plain conversion of an out-of-range value is undefined.
    EXPECT_NE(u8.find("convert_uchar4_sat_rte("), std::string::npos);
    EXPECT_NE(u8.find(std::string(core::distortion_models::opencl_texts()[18])), std::string::npos);
    // the template's lines end in CR LF
    const std::string_view t = opencl_kernel_template();
    // Looks at the first line end only. A template without any newline fails as well, since npos
    // is not equal to npos - 1.
    EXPECT_EQ(t.find("\r\n"), t.find('\n') - 1);
}

#if VANTORIX_ORACLE_TESTS

TEST(OpenClApi, OurValuesAreTheKhronosHeaders) {
#define VX_OURS(name) {#name, static_cast<long long>(cl::name)},
    // Both sides expand the same name list, so a name added there is compared without touching
    // this test. Values are widened to long long so that signed error codes and unsigned bit masks
    // fit one type.
    const std::map<std::string, long long> ours = {VX_OPENCL_VALUE_NAMES(VX_OURS)};
#undef VX_OURS
    const auto theirs = khronos_values();
    // The map merges repeated names and the vector does not, so a name listed twice shows up here
    // as a difference in size.
    EXPECT_EQ(theirs.size(), ours.size());
    for (const auto& [name, value] : theirs) {
        // Checked first because at() throws on a missing name, which would hide which one it was.
        ASSERT_TRUE(ours.contains(name)) << name;
        EXPECT_EQ(ours.at(name), value) << name;
    }
}

TEST(OpenClDevices, TheRealListingNamesWhatClinfoNames) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("clinfo") && loaded_api(), "clinfo and an OpenCL loader with PoCL");
    std::FILE* p = popen("clinfo -l 2>/dev/null", "r");
    ASSERT_TRUE(p);
    std::vector<std::string> expected;
    std::string platform;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        // A platform line starts at column 0 and device lines are indented under it, so the last
        // platform seen belongs to each device. "Platform #0: P" followed by an indented "Device
        // #0: D" gives "P D".
        if (const auto at = l.find("Platform #"); at == 0) platform = l.substr(l.find(": ") + 2);
        else if (const auto dev = l.find("Device #"); dev != std::string::npos) expected.push_back(platform + " " + l.substr(l.find(": ", dev) + 2));
    }
    pclose(p);
    // Without this, two empty lists would agree and the loop below would check nothing.
    ASSERT_FALSE(expected.empty());
    // All types are asked for because clinfo lists CPU devices too; entries are then compared by
    // position, so the order has to agree as well.
    const auto listed = list_opencl_devices(*loaded_api(), CL_DEVICE_TYPE_ALL);
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Cuts the version off at the last ": ", since a device name may contain one itself: "P D:
        // 3.0" becomes "P D".
        EXPECT_EQ(listed[i].substr(0, listed[i].rfind(": ")), expected[i]);
        // The label must end in the version's last digit. The cast matters because isdigit is
        // undefined for negative char values, which a non-ASCII name could produce.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(listed[i].back()))) << listed[i];
    }
    // PoCL's device is a CPU: the default device types list nothing here
    EXPECT_TRUE(list_opencl_devices(*loaded_api(), kGpuAcc).empty());
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::gpu
