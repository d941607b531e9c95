// Hostile bytes through the telemetry input under the names the cinema and VR camera probes
// accept (detection, the reader, the IMU samples), and the CAMM reader itself whatever the
// detection says.

#include "korvel/camm/camm.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

namespace {

void touch(std::vector<SampleInfo>& samples) {
    for (auto& s : samples)
        if (s.tag_map)
            for (auto& [group, tags] : *s.tag_map)
                for (auto& [key, tag] : tags) (void)tag.value.formatted_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)camm::detect(bytes);
    {
        MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        camm::CammReader reader;
        if (auto samples = camm::parse(reader, stream, size, [](double) {}, nullptr)) touch(*samples);
    }
    static constexpr std::array<const char*, 4> kNames = {"clip.mp4", "clip.braw", "clip.r3d", "clip.bin"};
    MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto input = TelemetryInput::parse_telemetry_stream(stream, size, kNames[size % kNames.size()], nullptr, nullptr);
    if (input && input->samples) {
        touch(*input->samples);
        (void)collect_imu_samples(*input, std::nullopt);
    }
    return 0;
}
