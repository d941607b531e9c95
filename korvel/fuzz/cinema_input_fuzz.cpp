// Hostile bytes through the telemetry input under the names the cinema and VR camera probes
// accept (detection, the reader, the IMU samples), and the CAMM reader itself whatever the
// detection says.

#include "korvel/camm/camm.hpp"

#include "input_fuzz.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)camm::detect(bytes);
    {
        MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        camm::CammReader reader;
        if (auto samples = camm::parse(reader, stream, size, [](double) {}, nullptr)) fuzzing::decode_values(*samples);
    }
    static constexpr std::array<const char*, 4> kNames = {"clip.mp4", "clip.braw", "clip.r3d", "clip.bin"};
    fuzzing::read_as_input(bytes, kNames[size % kNames.size()]);
    return 0;
}
