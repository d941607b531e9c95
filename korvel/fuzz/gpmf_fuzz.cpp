// Hostile bytes through the GPMF walk (both grouping modes, every value decoded, the orientation
// and quaternion steps) and through the telemetry input with the GoPro reader.

#include "korvel/gopro/gopro.hpp"
#include "korvel/gopro/klv.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

namespace {

void decode_all(GroupedTagMap& map) {
    for (auto& [group, tags] : map)
        for (auto& [key, tag] : tags) (void)tag.value.formatted_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    for (bool flat : {false, true}) {
        auto map = gopro::parse_gpmf(bytes, TagGroup::Default, flat);
        // A failed walk ends only this grouping mode; the other mode, the detection and the
        // telemetry input below still get the bytes.
        if (!map) continue;
        decode_all(*map);
        gopro::parse_gopro_orientation(std::string("HERO6 Black"), *map);
        // Two samples from one map: braced initialisers run left to right, so the first copies the
        // map before the second moves it out. In the other order the copy would be taken from a
        // moved-from map.
        std::vector<SampleInfo> samples{SampleInfo{*map, 0, 0, 0.0, 0.0}, SampleInfo{std::move(*map), 1, 0, 1.0, 1.0}};
        gopro::GoProState state;
        gopro::gopro_sample_timing(state, samples, std::nullopt);
        // Runs on the state and samples the call above has already been through, so the timing
        // step also meets its own results, this time with a rate given.
        gopro::gopro_sample_timing(state, samples, 29.97);
        (void)collect_imu_samples(TelemetryInput{format::GoPro{state}, std::move(samples)}, std::nullopt);
    }

    (void)gopro::detect(bytes);
    MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto input = TelemetryInput::parse_telemetry_stream(stream, size, "clip.mp4", nullptr, nullptr);
    // The parse can fail or return an input with no samples, so both are checked before the
    // dereference.
    if (input && input->samples) {
        for (auto& s : *input->samples)
            if (s.tag_map) decode_all(*s.tag_map);
        (void)collect_imu_samples(*input, std::nullopt);
    }
    return 0;
}
