// Hostile phone-app logs through the telemetry input. The input is one file; installed file
// functions serve it, under every name the phone-app readers look for, from an in-memory folder
// "mem://rec" (with a video sub-folder "1"), so the Sensor Logger Android folder walk and the
// OpenCamera Sensors side-car search read it too. It is opened under four names, then handed to
// each column-mapped CSV app's reader directly.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/phone_apps/phone_apps.hpp"

#include "input_fuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

using namespace korvel;

namespace {

std::vector<std::uint8_t> g_file;

std::vector<filesystem::FolderEntry> list(std::string_view folder) {
    static constexpr std::string_view kNames[] = {
        "Gyroscope.csv",  "AccelerometerUncalibrated.csv", "Magnetometer.csv", "VID_1gyro.csv",
        "VID_1accel.csv", "VID_1_imu_timestamps.csv",      "VID_1.mp4",        "1",
    };
    std::vector<filesystem::FolderEntry> out;
    if (folder == "mem://rec") {
        for (std::string_view n : kNames) out.emplace_back(std::string(n), "mem://rec/" + std::string(n));
    } else if (folder == "mem://rec/1") {
        for (std::string_view n : {"VID_1gyro.csv", "VID_1magnetic.csv"})
            out.emplace_back(std::string(n), "mem://rec/1/" + std::string(n));
    }
    return out;
}

IoResult<filesystem::OpenedFile> open(std::string_view path) {
    if (!path.starts_with("mem://rec/") || path == "mem://rec/1") return std::unexpected(IoError::other("not there"));
    return filesystem::OpenedFile{std::make_unique<MemoryStream>(g_file), g_file.size()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!filesystem::set_file_functions({filesystem::default_get_filename, filesystem::default_get_folder, list, open}))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_file.assign(data, data + size);
    for (std::string_view path : {"mem://rec/Gyroscope.csv", "mem://rec/VID_1gyro.csv", "mem://rec/VID_1.mp4", "mem://rec/log"}) {
        MemoryStream stream(g_file);
        auto input = TelemetryInput::parse_telemetry_stream(stream, g_file.size(), path, nullptr, nullptr);
        if (input && input->samples) fuzzing::decode_values(*input->samples);
    }
    for (const char* app : {"Gyro", "Sensor Logger", "Sensor Record", "VX Recorder", "Film it"}) {
        MemoryStream stream(g_file);
        auto r = phone_apps::parse(phone_apps::PhoneAppSource{"mem://rec/log", app}, stream, g_file.size(), nullptr, nullptr);
        if (r) fuzzing::decode_values(*r);
    }
    return 0;
}
