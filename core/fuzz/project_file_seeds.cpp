// Writes the seed projects of the project-file fuzz target into a folder: each project named on
// the command line as it is and as the writer exports it (motion data embedded, encoded), and a
// project generated here with a second of 200 Hz motion samples, keyframes, offsets and trims.

#include <vantorix/core/stabilizer/project_file.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string generated_project() {
    std::string imu;
    for (int i = 0; i < 200; ++i) {
        const double t = i * 5.0;
        if (i) imu += ", ";
        imu += "{\"timestamp_ms\": " + std::to_string(t) + ", \"gyro\": [" + std::to_string(std::sin(t / 100.0)) +
               ", 0.5, -0.25], \"accl\": [0, 9.81, " + std::to_string(std::cos(t / 100.0)) + "]}";
    }
    return "{\"version\": 3, \"video_info\": {\"width\": 320, \"height\": 240, \"fps\": 29.97, \"duration_ms\": 1000.0, "
           "\"num_frames\": 30, \"rotation\": 90},\n"
           " \"stabilization\": {\"method\": \"Plain 3D\", \"fov\": 1.2, \"horizon_lock_amount\": 40, "
           "\"adaptive_zoom_window\": 2.0, \"frame_readout_time\": 8.5},\n"
           " \"gyro_source\": {\"lpf\": 30, \"imu_orientation\": \"YxZ\", \"gyro_bias\": [0.01, 0, 0], "
           "\"integration_method\": 1, \"raw_imu\": [" + imu + "]},\n"
           " \"offsets\": {\"-2000\": 3.5, \"+600000\": -1.0}, \"keyframes\": {\"Fov\": {\"0\": {\"value\": 1.1, "
           "\"easing\": \"EaseOut\"}}},\n"
           " \"trim_ranges\": [[0.05, 0.5], [0.6, 0.95]], \"background_mode\": 1, \"background_color\": [0.5, 0.5, 0.5, 1]}\n";
}

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// The project as it is and the writer's export of it.
bool seed(const std::filesystem::path& folder, const std::string& stem, const std::string& text) {
    vantorix::core::Stabilizer s;
    bool no_video = false;
    if (!vantorix::core::load_gyro_data(s, text, std::nullopt, nullptr, no_video)) return false;
    const auto exported = s.export_project_data();
    return exported && write(folder / (stem + ".vantorix"), text) &&
           write(folder / (stem + ".exported.vantorix"), *exported);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [PROJECT...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }
    bool ok = seed(folder, "generated", generated_project());
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ok = seed(folder, std::filesystem::path(argv[i]).stem().string(), text) && ok;
    }
    return ok ? 0 : 1;
}
