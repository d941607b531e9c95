// Writes the seeds of the embedded-motion fuzz target: the CBOR of a real-looking record (samples,
// orientations, a lens, per-frame data), the same with a NaN timestamp, an infinite one, a 1e200
// rate and a zero-length orientation, and containers of many empty maps in both length forms.

#include <vantorix/core/motion/file_metadata.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vantorix::core::FileMetadata;
using vantorix::core::Quat;

// Builds one small valid record and lets a callback damage it, so each record seed differs from
// the good one in a single spot. The callback runs last and can rely on what is already filled in,
// such as sample 50 and its gyro value. main serializes each variant and writes it to the given
// folder. The container seeds bypass the record type: empty_maps assembles their CBOR by hand,
// which gives control over the length form.
FileMetadata record(const std::function<void(FileMetadata&)>& spoil) {
    FileMetadata m;
    for (int i = 0; i < 100; ++i)
        m.raw_imu.push_back({i * 5.0, std::array<double, 3>{std::sin(i / 10.0), 0.5, -0.25},
                             std::array<double, 3>{0.0, 9.81, std::cos(i / 10.0)}, {}});
    for (int i = 0; i < 10; ++i) m.quaternions.insert_or_assign(std::int64_t(i) * 50'000, Quat(1.0, 0.0, 0.0, 0.0));
    m.detected_source = "Seed camera";
    m.frame_rate = 30.0;
    m.lens_profile = nlohmann::ordered_json::parse(R"({"calib_dimension": {"w": 64, "h": 48},
        "fisheye_params": {"camera_matrix": [[50, 0, 32], [0, 50, 24], [0, 0, 1]], "distortion_coeffs": [0.1, 0, 0, 0]},
        "compatible_settings": [{"width": 128, "height": 96}], "interpolations": {"10": {"focal_length": 5}}})");
    m.additional_data = nlohmann::ordered_json::parse(R"({"rotation": 90, "list": [1, 2.5, "x", null, {}]})");
    m.per_frame_data.push_back(nlohmann::ordered_json::object());
    spoil(m);
    return m;
}

// The header is a one-pair map (0xa1) and a 15-byte text key (0x6f), so the key's length must stay
// in step with that byte. The value is an array of n empty maps.
std::vector<std::uint8_t> empty_maps(std::uint32_t n, bool definite) {
    std::vector<std::uint8_t> b = {0xa1, 0x6f};
    for (char c : std::string("additional_data")) b.push_back(std::uint8_t(c));
    // The definite form carries a 32-bit big-endian count: 200,000 becomes 00 03 0d 40. The
    // indefinite form has no count and needs the closing 0xff break.
    if (definite)
        b.insert(b.end(), {0x9a, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    else
        b.push_back(0x9f);
    // Each empty map is the single byte 0xa0, so n bytes of input ask the decoder for n separate
    // containers.
    b.insert(b.end(), n, 0xa0);
    if (!definite) b.push_back(0xff);
    return b;
}

// If the file can't be opened the stream is already failed, the write does nothing and the result
// is false.
bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // A folder that already exists is not an error, so the seeds can be written again over old
    // ones.
    std::filesystem::create_directories(folder, error);
    if (error) return 1;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    bool ok = write(folder / "record.cbor", record([](FileMetadata&) {}).serialize_cbor());
    // write stands to the left of &&, so it runs even after an earlier failure, and ok still
    // remembers that failure.
    ok = write(folder / "nan_timestamp.cbor", record([&](FileMetadata& m) { m.raw_imu[50].timestamp_ms = nan; }).serialize_cbor()) && ok;
    ok = write(folder / "inf_timestamp.cbor", record([&](FileMetadata& m) { m.raw_imu[50].timestamp_ms = inf; }).serialize_cbor()) && ok;
    ok = write(folder / "huge_rate.cbor", record([](FileMetadata& m) { (*m.raw_imu[50].gyro)[0] = 1e200; }).serialize_cbor()) && ok;
    // Key 25,000 falls between the existing 0 and 50,000, so this adds an eleventh orientation
    // instead of replacing one.
    ok = write(folder / "zero_quaternion.cbor",
               record([](FileMetadata& m) { m.quaternions.insert_or_assign(25'000, Quat(0.0, 0.0, 0.0, 0.0)); }).serialize_cbor()) && ok;
    ok = write(folder / "empty_maps_indefinite.cbor", empty_maps(200'000, false)) && ok;
    ok = write(folder / "empty_maps_definite.cbor", empty_maps(200'000, true)) && ok;
    return ok ? 0 : 1;
}
