// The WGSL kernel template: its sections and placeholders, Dawn's compiler (Tint) accepting every
// specialisation, and the uniform block as the device lays it out against our 272-byte record.

#include "kernel_template.hpp"
#include "webgpu_fixture.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vantorix::gpu::webgpu::test {
namespace {

// Generates WGSL with specialise_kernel and searches the text for the literals that must appear
// and the placeholders that must not, then checks remove_sections on real kernels and on small
// hand-made strings. Those tests need no GPU; the two that do begin with VX_REQUIRE_WGPU_ADAPTER.
// One of these makes a WgslProcessor for many combinations of settings, the other drives the raw
// device calls itself: write a uniform buffer, dispatch once, copy to a mappable buffer, compare.
// The text tests start from params_with, which sets the tap count, the flags and four components
// per pixel; a test overwrites other fields when its case depends on them.
KernelParams params_with(int interpolation, int flags) {
    KernelParams k;
    k.interpolation = interpolation;
    k.flags = flags;
    k.pix_element_count = 4;
    return k;
}

TEST(KernelTemplate, PlaceholdersBecomeLiterals) {
    struct Case {
        int interpolation;
        int flags;
        const char* literal;
    };
    // Tap count and flags vary together: 0 sets no bit, 1 sets only the remap bit, and 1 | 2 | 8 =
    // 11 sets all three bits searched for below. Both outcomes are therefore seen for the remap
    // and the draw test.
    for (const Case c : {Case{2, 0, "2u"}, Case{4, 1, "4u"}, Case{8, 1 | 2 | 8, "8u"}}) {
        SCOPED_TRACE(c.literal);
        const std::string t = specialise_kernel(params_with(c.interpolation, c.flags), "f32", DistortionModel::Poly3, {});
        EXPECT_EQ(t.find("params.interpolation"), std::string::npos);
        // The absence checks would also pass on an empty text, so the loop bound must be found
        // with its literal, for example "j < 4u".
        EXPECT_NE(t.find(std::string("j < ") + c.literal), std::string::npos);
        // Only the comparison is searched for; the field may still be read elsewhere in the
        // kernel.
        EXPECT_EQ(t.find("params.pix_element_count >="), std::string::npos);
        for (int bit : {1, 2, 8}) EXPECT_EQ(t.find(fmt::format("bool(params.flags & {})", bit)), std::string::npos);
        // Doubled braces are fmt's escape for one brace. With flags 1 this gives "if (true) {
        // colour = remap_colorrange(colour); }".
        const std::string remap = fmt::format("if ({}) {{ colour = remap_colorrange(colour); }}", (c.flags & 1) ? "true" : "false");
        EXPECT_NE(t.find(remap), std::string::npos) << remap;
        const std::string draw = fmt::format("if (!{}) {{ return pixel; }}", (c.flags & 8) ? "true" : "false");
        EXPECT_NE(t.find(draw), std::string::npos) << draw;
        EXPECT_EQ(t.find("SCALAR"), std::string::npos);
        // The semicolon is part of the search, so only the placeholder statement has to be gone,
        // not every mention of the name.
        EXPECT_EQ(t.find("LENS_MODEL_FUNCTIONS;"), std::string::npos);
    }
    // without a digital lens the identity pair stands in
    const std::string none = specialise_kernel(params_with(2, 0), "u32", DistortionModel::OpenCVFisheye, {});
    EXPECT_NE(none.find("fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> { return uv; }"), std::string::npos);
    EXPECT_NE(none.find("texture_2d<u32>"), std::string::npos);
    // The call stays in the text behind a literal false, so the identity function must exist even
    // when no digital lens is set.
    EXPECT_NE(none.find("if (false) { uv = digital_distort_point(uv); }"), std::string::npos);
    // Flag 2 and the digital lens argument are passed separately: the flag decides the literal in
    // the condition, the argument decides which function text goes in.
    const std::string with = specialise_kernel(params_with(2, 2), "f32", DistortionModel::OpenCVFisheye,
                                               DistortionModel::GoProSuperview);
    EXPECT_NE(with.find("if (true) { uv = digital_distort_point(uv); }"), std::string::npos);
    EXPECT_NE(with.find("0.168827"), std::string::npos);  // superview's text
}

// What the processing key (flags 4 and 16) and the frame's variant (lens blend, input rotation,
// background mode) fix becomes a literal too: no pixel tests it.
TEST(KernelTemplate, KeyAndVariantBecomeLiterals) {
    struct Case {
        const char* name;
        int flags;
        float lens_correction;
        float input_rotation;
        int background_mode;
        // The expected result of kernel_variant, in the order lens blend, input rotation,
        // background mode.
        KernelVariant variant;
        // The line break and indentation are part of each text. They tie a condition to the branch
        // it guards; a bare "if (false) {" could match any branch.
        std::vector<const char*> texts;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases sit near the comparisons' limits: a lens correction of 0.999 already blends, 1.0
    // does not, and a rotation of -1 counts just as 7.5 does.
    const Case cases[] = {
        {"plain", 0, 1.0f, 0.0f, 0, {false, false, 0},
         {"if (false) { return bg; }", "let horizontal = false;", "if (false) {\n        let amount",
          "if (false) {\n        let angle", "if (false) {\n        q = vec2<f32>(clamp_nan_zero",
          "} else if (false) {\n        q = vec2<f32>(mirror", "} else if (false) {\n        let wf"}},
        {"fill_horizontal", 4 | 16, 1.0f, 0.0f, 0, {false, false, 0},
         {"if (true) { return bg; }", "let horizontal = true;"}},
        {"blend_rotation_repeat", 0, 0.4f, 7.5f, 1, {true, true, 1},
         {"if (true) {\n        let amount", "if (true) {\n        let angle", "if (true) {\n        q = vec2<f32>(clamp_nan_zero",
          "} else if (false) {\n        q = vec2<f32>(mirror"}},
        {"mirror", 0, 1.0f, -1.0f, 2, {false, true, 2}, {"} else if (true) {\n        q = vec2<f32>(mirror", "} else if (false) {\n        let wf"}},
        {"margin", 0, 0.999f, 0.0f, 3, {true, false, 3}, {"} else if (false) {\n        q = vec2<f32>(mirror", "} else if (true) {\n        let wf"}},
        // as the kernel compares: NaN blends nothing and rotates; an unknown mode samples as mode 0
        {"nan_unknown_mode", 0, nan, nan, 7, {false, true, 0}, {"if (false) {\n        let amount", "if (true) {\n        let angle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelParams k = params_with(2, c.flags);
        k.lens_correction_amount = c.lens_correction;
        k.input_rotation = c.input_rotation;
        k.background_mode = c.background_mode;
        // Checked before the text, so that a wrong choice of variant can be told from a wrong
        // substitution.
        EXPECT_TRUE(kernel_variant(k) == c.variant);
        const std::string t = specialise_kernel(k, "f32", DistortionModel::OpenCVFisheye, {});
        // Lens correction and rotation are searched for with their operators, since a kernel that
        // blends or rotates may still read the values. The background mode must vanish altogether.
        for (const char* gone : {"params.flags & 4", "params.flags & 16", "params.lens_correction_amount <",
                                 "params.input_rotation !=", "params.background_mode"})
            EXPECT_EQ(t.find(gone), std::string::npos) << gone;
        for (const char* text : c.texts) EXPECT_NE(t.find(text), std::string::npos) << text;
    }
}

TEST(KernelTemplate, SectionsOfOneKindGo) {
    const std::string base = specialise_kernel(params_with(2, 0), "f32", DistortionModel::OpenCVFisheye, {});
    // remove_sections edits its argument in place, so each kind is removed from its own copy of
    // base.
    std::string render = base;
    remove_sections(render, SectionKind::Buffer);
    for (const char* gone : {"input_buffer", "output_buffer", "undistort_compute", "{buffer_input}", "{/buffer_input}"})
        EXPECT_EQ(render.find(gone), std::string::npos) << gone;
    // The other kind's start marker must survive too: a removal touches only the sections of the
    // kind it is given.
    for (const char* kept : {"input_texture", "undistort_vertex", "undistort_fragment", "// {texture_input}"})
        EXPECT_NE(render.find(kept), std::string::npos) << kept;
    std::string compute = base;
    remove_sections(compute, SectionKind::Texture);
    for (const char* gone : {"input_texture", "undistort_vertex", "undistort_fragment", "{texture_input}"})
        EXPECT_EQ(compute.find(gone), std::string::npos) << gone;
    for (const char* kept : {"input_buffer", "output_buffer", "undistort_compute"})
        EXPECT_NE(compute.find(kept), std::string::npos) << kept;
    // each removal leaves the comment introducer of its start marker on a line of its own
    std::string small = "a\n// {buffer_input}\nx\n// {/buffer_input}\nb\n// {buffer_input} y // {/buffer_input}\nc";
    remove_sections(small, SectionKind::Buffer);
    // Two sections go in one call. The first spans lines and takes x with it, the second sits
    // within one line and takes y; the line breaks after the end markers stay.
    EXPECT_EQ(small, "a\n// \nb\n// \nc");
    // an end marker before any start marker stops the removal instead of eating the text between
    std::string odd = "// {/buffer_input}\nkeep\n// {buffer_input}\nrest";
    remove_sections(odd, SectionKind::Buffer);
    EXPECT_NE(odd.find("keep"), std::string::npos);
}

// Tint (in Dawn) compiles every specialisation: six lens models × the digital lenses and none ×
// three kernels × both scalars on the render path, and f32 on the compute path; each also makes its
// pipeline, so that the GL back end's translation runs too.
TEST(KernelTemplate, DawnAcceptsEverySpecialisation) {
    VX_REQUIRE_WGPU_ADAPTER();
    const std::size_t w = 32, h = 8;
    int built = 0;
    for (int lens = 0; lens < 6; ++lens) {
        // d = -1 stands for no digital lens; 0 to 2 become the enumerators 6 to 8, right after the
        // six lens models. Reordering DistortionModel would change what these loops cover.
        for (int d = -1; d < 3; ++d) {
            const auto digital = d < 0 ? std::optional<DistortionModel>() : DistortionModel(6 + d);
            for (int n : {2, 4, 8}) {
                for (PixelType t : {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF32}) {
                    for (bool compute : {false, true}) {
                        // Leaves four pipelines for each lens, digital lens and tap count: three
                        // pixel types on the render path and one on the compute path.
                        if (compute && t != PixelType::RgbaF32) continue;
                        SCOPED_TRACE(fmt::format("lens {} digital {} taps {} type {} compute {}", lens, d, n, int(t), compute));
                        const std::size_t stride = w * pixel_bytes(t);
                        Scene s = make_scene(t, w, h, stride, stride, DistortionModel(lens), digital, n, 0, true, false);
                        // Added with |= so that the flags make_scene has already set stay in the
                        // record.
                        s.params.flags |= kernel_flags::kLimitedRange | kernel_flags::kDrawOverlay;
                        std::vector<std::byte> in(stride * h), out(stride * h);
                        FrameBufferPair b = host_buffers(in, w, h, stride, out, stride);
                        // Creating the processor is the whole test here; no frame is sent through
                        // it.
                        auto p = WgslProcessor::create(s.params, t, DistortionModel(lens), digital, b, 64, {compute});
                        ASSERT_TRUE(p.has_value()) << p.error().debug();
                        ++built;
                    }
                }
            }
        }
    }
    // 288 in all. The count catches a loop or a skip condition that quietly drops combinations.
    EXPECT_EQ(built, 6 * 4 * 3 * 4);
}

// The uniform block as the device reads it: a compute kernel copies every field of `params` out
// as 32-bit words, in declaration order; they must be our record's 68 words.
TEST(KernelTemplate, UniformLayoutIsTheRecords) {
    VX_REQUIRE_WGPU_ADAPTER();
    auto loaded = procs();
    ASSERT_TRUE(loaded.has_value());
    const api::Procs& p = **loaded;
    ThreadContextRelease release;
    // a device of our own on the chosen adapter, through a throwaway processor's path
    AdapterList& list = gpu_adapters();
    // Held until the test ends, because the adapter entries are used further down. Code added
    // below must not take this lock for writing on the same thread.
    std::shared_lock g(list.lock);
    ASSERT_FALSE(list.entries.empty());
    api::Limits limits{};
    ASSERT_EQ(p.AdapterGetLimits(list.entries.front().adapter.get(), &limits), api::Status::Success);
    // The device descriptor keeps a pointer to this, so it has to outlive the request.
    api::Limits asked = requested_limits(limits);
    api::DeviceDescriptor dd{};
    dd.requiredLimits = &asked;
    // The callback is a plain function pointer and cannot capture, so the device comes back
    // through userdata1.
    struct Reply {
        api::Device device = nullptr;
    } reply;
    api::RequestDeviceCallbackInfo cb{};
    // In this mode the callback runs only inside a wait on its future, so reply is filled in by
    // the time wait returns successfully.
    cb.mode = api::CallbackMode::WaitAnyOnly;
    cb.callback = [](api::RequestDeviceStatus, api::Device device, api::StringView, void* u, void*) {
        static_cast<Reply*>(u)->device = device;
    };
    cb.userdata1 = &reply;
    ASSERT_TRUE(wait(p, instance(), p.AdapterRequestDevice(list.entries.front().adapter.get(), &dd, cb)));
    // The callback ignores the status; a device that is still null is how a refused request shows.
    ASSERT_NE(reply.device, nullptr);
    api::Device dev = reply.device;

    // The struct text comes from core and only the entry point is written here, so a field moved
    // in the declaration shows up as a wrong word.
    std::string src(core::kernel_params_wgsl_declaration());
    // bitcast is needed because the test words, read as floats, are tiny numbers that a conversion
    // to u32 would turn into 0. The copies must follow the record's order: twelve scalars fill
    // words 0 to 11, background starts at 12, k1 at 20, translation3d at 44 (byte 176) and
    // max_pixel_value at 64. A new field needs its line here.
    src += R"(
@group(0) @binding(0) var<uniform> params: KernelParams;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
    var i = 0u;
    out[i] = bitcast<u32>(params.width); i++; out[i] = bitcast<u32>(params.height); i++;
    out[i] = bitcast<u32>(params.stride); i++; out[i] = bitcast<u32>(params.output_width); i++;
    out[i] = bitcast<u32>(params.output_height); i++; out[i] = bitcast<u32>(params.output_stride); i++;
    out[i] = bitcast<u32>(params.matrix_count); i++; out[i] = bitcast<u32>(params.interpolation); i++;
    out[i] = bitcast<u32>(params.background_mode); i++; out[i] = bitcast<u32>(params.flags); i++;
    out[i] = bitcast<u32>(params.bytes_per_pixel); i++; out[i] = bitcast<u32>(params.pix_element_count); i++;
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.background[k]); i++; }
    for (var k = 0u; k < 2u; k++) { out[i] = bitcast<u32>(params.f[k]); i++; }
    for (var k = 0u; k < 2u; k++) { out[i] = bitcast<u32>(params.c[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.k1[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.k2[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.k3[k]); i++; }
    out[i] = bitcast<u32>(params.fov); i++; out[i] = bitcast<u32>(params.r_limit); i++;
    out[i] = bitcast<u32>(params.lens_correction_amount); i++; out[i] = bitcast<u32>(params.input_vertical_stretch); i++;
    out[i] = bitcast<u32>(params.input_horizontal_stretch); i++; out[i] = bitcast<u32>(params.background_margin); i++;
    out[i] = bitcast<u32>(params.background_margin_feather); i++; out[i] = bitcast<u32>(params.canvas_scale); i++;
    out[i] = bitcast<u32>(params.input_rotation); i++; out[i] = bitcast<u32>(params.output_rotation); i++;
    for (var k = 0u; k < 2u; k++) { out[i] = bitcast<u32>(params.translation2d[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.translation3d[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.source_rect[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.output_rect[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.digital_lens_params[k]); i++; }
    for (var k = 0u; k < 4u; k++) { out[i] = bitcast<u32>(params.safe_area_rect[k]); i++; }
    out[i] = bitcast<u32>(params.max_pixel_value); i++; out[i] = bitcast<u32>(params.reserved1); i++;
    out[i] = bitcast<u32>(params.reserved2); i++; out[i] = bitcast<u32>(params.pixel_value_limit); i++;
}
)";
    api::ShaderSourceWGSL wgsl{};
    wgsl.code = {src.data(), src.size()};
    api::ShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    api::ShaderModule module = p.DeviceCreateShaderModule(dev, &md);
    api::ComputePipelineDescriptor cd{};
    cd.compute.module = module;
    cd.compute.entryPoint = {"main", 4};
    // No layout is given, so the device derives one from the bindings the shader uses; the bind
    // group below asks the pipeline for it.
    api::ComputePipeline pipe = p.DeviceCreateComputePipeline(dev, &cd);

    // 68 distinct words, one per 32-bit field (the record has no padding)
    constexpr std::size_t kWords = sizeof(KernelParams) / 4;
    static_assert(kWords == 68);
    std::uint32_t words[kWords];
    // Each word carries its own index: word 44 holds 0x102c. A wrong value in the output therefore
    // tells which word was read in its place.
    for (std::uint32_t i = 0; i < kWords; ++i) words[i] = 0x1000u + i;
    KernelParams record;
    std::memcpy(&record, words, sizeof record);
    api::BufferDescriptor ub{};
    ub.usage = api::buffer_usage::Uniform | api::buffer_usage::CopyDst;
    ub.size = sizeof record;
    api::Buffer uniform = p.DeviceCreateBuffer(dev, &ub);
    api::Queue q = p.DeviceGetQueue(dev);
    // Queued ahead of the submit below, so the dispatch already sees the record.
    p.QueueWriteBuffer(q, uniform, 0, &record, sizeof record);
    api::BufferDescriptor ob{};
    ob.usage = api::buffer_usage::Storage | api::buffer_usage::CopySrc;
    ob.size = sizeof record;
    api::Buffer outb = p.DeviceCreateBuffer(dev, &ob);
    api::BufferDescriptor rb{};
    // WebGPU lets a MapRead buffer be combined only with CopyDst, so the shader cannot write to it
    // directly. That is why the result goes through outb and a copy.
    rb.usage = api::buffer_usage::MapRead | api::buffer_usage::CopyDst;
    rb.size = sizeof record;
    api::Buffer readb = p.DeviceCreateBuffer(dev, &rb);
    api::BindGroupEntry e[2]{};
    e[0].binding = 0;
    e[0].buffer = uniform;
    e[1].binding = 1;
    e[1].buffer = outb;
    api::BindGroupDescriptor bd{};
    bd.layout = p.ComputePipelineGetBindGroupLayout(pipe, 0);
    bd.entryCount = 2;
    bd.entries = e;
    api::BindGroup group = p.DeviceCreateBindGroup(dev, &bd);
    api::CommandEncoder enc = p.DeviceCreateCommandEncoder(dev, nullptr);
    api::ComputePassEncoder pass = p.CommandEncoderBeginComputePass(enc, nullptr);
    p.ComputePassEncoderSetPipeline(pass, pipe);
    p.ComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    p.ComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    // The pass must end before the encoder can record the copy.
    p.ComputePassEncoderEnd(pass);
    p.CommandEncoderCopyBufferToBuffer(enc, outb, 0, readb, 0, sizeof record);
    api::CommandBuffer cmd = p.CommandEncoderFinish(enc, nullptr);
    p.QueueSubmit(q, 1, &cmd);
    bool mapped = false;
    api::BufferMapCallbackInfo mc{};
    mc.mode = api::CallbackMode::WaitAnyOnly;
    mc.callback = [](api::MapAsyncStatus s, api::StringView, void* u, void*) { *static_cast<bool*>(u) = s == api::MapAsyncStatus::Success; };
    mc.userdata1 = &mapped;
    // The map completes only after the submitted work that uses readb, so no separate wait for the
    // queue is needed.
    ASSERT_TRUE(wait(p, instance(), p.BufferMapAsync(readb, api::map_mode::Read, 0, sizeof record, mc)));
    ASSERT_TRUE(mapped);
    const auto* got = static_cast<const std::uint32_t*>(p.BufferGetConstMappedRange(readb, 0, sizeof record));
    ASSERT_NE(got, nullptr);
    // EXPECT rather than ASSERT lists every wrong word, which shows whether one field moved or
    // everything after it shifted.
    for (std::uint32_t i = 0; i < kWords; ++i) {
        EXPECT_EQ(got[i], words[i]) << "word " << i;
    }
    // The mapped pointer is invalid from here on, so the comparison has to come first.
    p.BufferUnmap(readb);
    for (api::Buffer bb : {uniform, outb, readb}) p.BufferRelease(bb);
    p.QueueRelease(q);
    p.CommandBufferRelease(cmd);
    p.ComputePassEncoderRelease(pass);
    p.CommandEncoderRelease(enc);
    p.BindGroupRelease(group);
    // Asking the pipeline for its layout returned a reference of our own, which goes back like the
    // created objects.
    p.BindGroupLayoutRelease(bd.layout);
    p.ComputePipelineRelease(pipe);
    p.ShaderModuleRelease(module);
    // Destroying ends the device's work; the handle itself still has to be released afterwards.
    p.DeviceDestroy(dev);
    p.DeviceRelease(dev);
}

}  // namespace
}  // namespace vantorix::gpu::webgpu::test
