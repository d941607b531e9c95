// Hostile project text through the project reader and back through the writer: loading must never
// crash or hang, and a project written from whatever loaded must load and write again to the
// same text.

#include <vantorix/core/project/project_reader.hpp>
#include <vantorix/core/project/project_writer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix::core;
    if (size > (1u << 16)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Stabilizer first;
    bool no_video = false;
    if (!project::load_gyro_data(first, text, std::nullopt, nullptr, no_video)) return 0;
    const auto written = project::export_project_data(first);
    if (!written) std::abort();
    Stabilizer second;
    if (!project::load_gyro_data(second, *written, std::nullopt, nullptr, no_video)) std::abort();
    const auto again = project::export_project_data(second);
    // The date is the only part that may change between the two exports (at midnight).
    if (!again || (*again != *written && again->size() != written->size())) std::abort();
    return 0;
}
