// Hostile text through the JSON reader (both duplicate rules), the compact writer, and the
// lens-profile reader with the profiles derived from what it accepts: a written document must read
// back, and a written profile must read back as a profile.

#include "vantorix/core/json/json.hpp"
#include "vantorix/core/lens/lens_profile.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantorix::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (bool reject_duplicates : {false, true}) {
        json::ParseOptions options;
        options.reject_duplicate_members = reject_duplicates;
        auto value = json::parse(text, options);
        if (!value) continue;
        const std::string written = json::to_string(*value);
        if (!json::parse(written, options)) std::abort();
    }

    auto profile = LensProfile::from_json(text);
    if (!profile) return 0;
    // A profile the reader accepts nests within the limits of every derivation and the writer.
    const auto written = profile->to_json();
    if (!written || !LensProfile::from_json(*written)) std::abort();
    const auto rotated = profile->rotated();
    if (!rotated || !rotated->to_json()) std::abort();
    const auto expanded = profile->expand_compatible_settings();
    if (!expanded) std::abort();
    for (const LensProfile& derived : *expanded)
        if (!derived.to_json()) std::abort();
    return 0;
}
