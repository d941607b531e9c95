// Hostile CBOR as a project's embedded motion data: the bytes become base91(zlib(CBOR)) in
// `gyro_source.file_metadata` and the project is loaded. Loading must never crash, hang or take
// more than the record's budget allows, whatever the CBOR builds.

#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/core/stabilizer/project_file.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix::core;
    const std::string metadata = project::compress_base91_zlib(std::span<const std::uint8_t>(data, size));
    const std::string text = "{\"video_info\": {\"width\": 64, \"height\": 48, \"fps\": 30.0, \"duration_ms\": 1000.0, "
                             "\"num_frames\": 30}, \"gyro_source\": {\"file_metadata\": \"" + metadata + "\"}}";
    Stabilizer s;
    bool no_video = false;
    (void)load_gyro_data(s, text, std::nullopt, nullptr, no_video);
    return 0;
}
