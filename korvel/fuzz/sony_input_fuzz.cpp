// Hostile Sony MP4 and MXF bytes through the telemetry input (detection, the metadata-track walk
// or the MXF walk, every value decoded), and the Sony detection over the bytes as a window.

#include "korvel/sony/sony.hpp"

#include "input_fuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)sony::detect(bytes);
    // The Sony reader itself, whatever the detection says.
    {
        MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        sony::SonyState state;
        if (auto samples = sony::parse(state, stream, size, [](double) {}, nullptr))
            fuzzing::use_reader_samples(format::Sony{state}, std::move(*samples));
    }
    MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto input = TelemetryInput::parse_telemetry_stream(stream, size, size % 2 ? "clip.mxf" : "clip.mp4", nullptr, nullptr);
    if (input && input->samples) (void)collect_imu_samples(*input, std::nullopt);
    return 0;
}
