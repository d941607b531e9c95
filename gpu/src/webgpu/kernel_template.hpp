#pragma once
// The WGSL warp kernel's template and its specialisation for one processor.

#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>
#include <vantorix/gpu/engine_types.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::gpu::webgpu {

// The template as compiled into the library: the KernelParams declaration, the bindings, the
// placeholders and both kinds of sections.
std::string kernel_template();

enum class SectionKind { Texture, Buffer };

// Removes every section of `kind` ("{texture_input}" … "{/texture_input}" or the buffer pair) from
// `text`: from each start marker to the first end marker, markers included; the comment
// introducer in front of the start marker stays. An unbalanced marker stops the removal there.
void remove_sections(std::string& text, SectionKind kind);

// What a kernel fixes of a frame beyond the processing key (which fixes the lenses, the kernel
// size, the flags and the pixel type): whether the lens-correction blend runs, whether the input
// is rotated, and the background mode. These may change from frame to frame under one key, so a
// processor keeps a kernel per variant it has met.
struct KernelVariant {
    bool lens_blend = false;          // lens_correction_amount below 1
    bool input_rotation = false;      // input_rotation not 0
    std::int32_t background_mode = 0;  // 1 to 3; any other value samples as 0 does
    bool operator==(const KernelVariant&) const = default;
};
KernelVariant kernel_variant(const KernelParams& params);

// The template with the lens model's and the digital lens's texts in place of the lens
// placeholder, `scalar` ("f32" or "u32") for SCALAR, and as literals: the interpolation, the
// channel count, flags 1, 2, 4, 8 and 16 of `params`, and its variant's tests (so no pixel tests
// what the processor fixes). Both kinds of sections are still in the result. A lens index outside
// the six lens models leaves the lens functions out (the shader then fails to compile and the
// set-up fails).
std::string specialise_kernel(const KernelParams& params, std::string_view scalar, DistortionModel lens,
                              std::optional<DistortionModel> digital_lens);

}  // namespace vantorix::gpu::webgpu
