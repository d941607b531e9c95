// Hostile bytes as an Insta360 file: the reader on the bytes followed by a trailer signature
// (so the walk runs on whatever precedes it), every value decoded, and the telemetry input.

#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/insta360/insta360.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace korvel;

namespace {
void decode_all(std::vector<SampleInfo>& samples) {
    for (auto& s : samples)
        if (s.tag_map)
            for (auto& [group, tags] : *s.tag_map)
                for (auto& [key, tag] : tags) (void)tag.value.formatted_value();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    constexpr std::string_view kMagic = "8db42d694ccc4187" "90edff439fe026bf";
    if (size < kMagic.size() || std::string_view(reinterpret_cast<const char*>(data + size - 32), 32) != kMagic)
        bytes.insert(bytes.end(), kMagic.begin(), kMagic.end());
    {
        MemoryStream stream(bytes);
        insta360::Insta360State state;
        if (auto samples = insta360::parse(state, stream, bytes.size(), [](double) {}, nullptr)) {
            decode_all(*samples);
            (void)collect_imu_samples(TelemetryInput{format::Insta360{state}, std::move(*samples), std::nullopt}, std::nullopt);
        }
    }
    MemoryStream stream(bytes);
    auto input = TelemetryInput::parse_telemetry_stream(stream, bytes.size(), "clip.insv", nullptr, nullptr);
    if (input && input->samples) {
        decode_all(*input->samples);
        (void)collect_imu_samples(*input, std::nullopt);
    }
    return 0;
}
