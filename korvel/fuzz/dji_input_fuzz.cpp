// Hostile DJI MP4 and flight-log bytes through the DJI reader (both modes, every value decoded)
// and through the telemetry input.

#include "korvel/dji/dji.hpp"

#include "input_fuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)dji::detect(std::nullopt, bytes);
    for (bool flight_log : {false, true}) {
        MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        // A fresh state for each pass, so nothing the first parse leaves in it reaches the
        // flight-log pass, which is chosen by presetting the model before the call.
        dji::DjiState state;
        if (flight_log) state.model = std::string(dji::kFlightLogModel);
        if (auto samples = dji::parse(state, stream, size, [](double) {}, nullptr))
            fuzzing::use_reader_samples(format::Dji{state}, std::move(*samples));
    }
    MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // The parity of the size picks the name, so the same input always takes the same path: 101
    // bytes go in as clip.csv, 100 as clip.mp4.
    auto input = TelemetryInput::parse_telemetry_stream(stream, size, size % 2 ? "clip.csv" : "clip.mp4", nullptr, nullptr);
    if (input && input->samples) (void)collect_imu_samples(*input, std::nullopt);
    return 0;
}
