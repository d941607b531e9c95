#pragma once
// The WGSL warp kernel's template and its specialisation for one processor.

#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantorix::core::wgpu {

// The template as compiled into the library: the KernelParams declaration, the bindings, the
// placeholders and both kinds of sections.
std::string kernel_template();

enum class SectionKind { Texture, Buffer };

// Removes every section of `kind` ("{texture_input}" … "{/texture_input}" or the buffer pair) from
// `text`: from each start marker to the first end marker, markers included; the comment
// introducer in front of the start marker stays. An unbalanced marker stops the removal there.
void remove_sections(std::string& text, SectionKind kind);

// The template with the lens model's and the digital lens's texts in place of the lens
// placeholder, `scalar` ("f32" or "u32") for SCALAR, and the interpolation, the channel count and
// flags 1, 2 and 8 of `params` as literals. Both kinds of sections are still in the result. A lens
// index outside the six lens models leaves the lens functions out (the shader then fails to
// compile and the set-up fails).
std::string specialise_kernel(const KernelParams& params, std::string_view scalar, DistortionModel lens,
                              std::optional<DistortionModel> digital_lens);

}  // namespace vantorix::core::wgpu
