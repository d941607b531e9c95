// Hostile bytes as an Insta360 file: the reader on the bytes followed by a trailer signature
// (so the walk runs on whatever precedes it), every value decoded, and the telemetry input.

#include "korvel/insta360/insta360.hpp"

#include "input_fuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    constexpr std::string_view kMagic = "8db42d694ccc4187" "90edff439fe026bf";
    if (size < kMagic.size() || std::string_view(reinterpret_cast<const char*>(data + size - 32), 32) != kMagic)
        bytes.insert(bytes.end(), kMagic.begin(), kMagic.end());
    {
        MemoryStream stream(bytes);
        insta360::Insta360State state;
        if (auto samples = insta360::parse(state, stream, bytes.size(), [](double) {}, nullptr))
            fuzzing::use_reader_samples(format::Insta360{state}, std::move(*samples));
    }
    fuzzing::read_as_input(bytes, "clip.insv");
    return 0;
}
