// Hostile project text through the project reader and back through the writer: loading must never
// crash or hang, and a project written from whatever loaded must load and write again to the
// same text.

#include <vantorix/core/stabilizer/project_file.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The export's "date" value is the local calendar day, the one part allowed to change between two
// exports (a run across midnight).
std::string without_date(std::string text) {
    constexpr std::string_view key = "\"date\": \"";
    if (auto at = text.find(key); at != std::string::npos) {
        const auto from = at + key.size();
        if (auto end = text.find('"', from); end != std::string::npos) text.erase(from, end - from);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix::core;
    if (size > (1u << 16)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Stabilizer first;
    bool no_video = false;
    if (!load_gyro_data(first, text, std::nullopt, nullptr, no_video)) return 0;
    const auto written = first.export_project_data();
    if (!written) std::abort();
    Stabilizer second;
    if (!load_gyro_data(second, *written, std::nullopt, nullptr, no_video)) std::abort();
    const auto again = second.export_project_data();
    if (!again) std::abort();
    if (without_date(*again) != without_date(*written)) {
        std::fprintf(stderr, "first export:\n%s\nsecond export:\n%s\n", written->c_str(), again->c_str());
        std::abort();
    }
    return 0;
}
