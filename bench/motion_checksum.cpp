// Fingerprints of the motion path's outputs, to show that a faster build of it gives the same bits:
// the IMU samples collected from the shared recordings and from generated long recordings, the
// orientations of every integrator over them, and the smoothed orientations of every smoothing
// method. One line per output: name, element count, FNV-1a of the raw bytes. Run it before and
// after a change and compare the two listings (`diff`).
//
// Usage: bench_motion_checksum [minutes of the generated recording, default 60]

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <vantorix/core/motion/imu_integration/integrators.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace korvel;
using namespace vantorix::core;

namespace {

// Running FNV-1a state. The result depends on the order of the calls and nothing marks where one
// value ends, so changing what a caller feeds, or its order, makes older listings incomparable.
struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        // The xor comes before the multiply, which is what makes this the 1a variant; the unsigned
        // product wraps modulo 2^64.
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    }
    // Hashes the stored bits, not the numeric value: 0.0 and -0.0 compare equal yet give different
    // fingerprints, and byte order matters too.
    void f64(double v) { bytes(&v, sizeof v); }
    void i64(std::int64_t v) { bytes(&v, sizeof v); }
};

// An output with no elements still gets a line: count 0 and the untouched starting value
// cbf29ce484222325.
void print(const std::string& name, std::size_t n, const Fnv& f) { fmt::print("{:<48} {:>10} {:016x}\n", name, n, f.h); }

void print_imu(const std::string& name, const std::vector<IMUData>& s) {
    Fnv f;
    for (const IMUData& d : s) {
        f.f64(d.timestamp_ms);
        for (const auto* t : {&d.gyro, &d.accl, &d.magn}) {
            // The one-byte marker keeps a missing reading apart from a present one, and a
            // gyroscope-only sample apart from an accelerometer-only sample holding the same three
            // numbers.
            f.bytes(t->has_value() ? "1" : "0", 1);
            if (*t)
                for (double x : **t) f.f64(x);
        }
    }
    print(name, s.size(), f);
}

void print_quats(const std::string& name, const QuatMap& m) {
    Fnv f;
    // The key is hashed with its quaternion, so orientations that stay equal but move in time
    // still change the fingerprint.
    for (const auto& [k, q] : m.items()) {
        f.i64(k);
        f.f64(q.w());
        f.f64(q.x());
        f.f64(q.y());
        f.f64(q.z());
    }
    print(name, m.size(), f);
}

template <typename T>
TagValue decoded(T v) {
    // T is deduced from the argument, so the caller's exact type decides both the stored value
    // type and the formatter.
    return TagValue::decoded<T>(format_debug<T>, std::move(v));
}
TagDescription tag(TagGroup g, TagKey k, TagValue v) { return TagDescription{g, k, std::nullopt, "checksum", std::move(v)}; }

// A GoPro-like recording in one-second samples: gyroscope at `gyro_hz` in the file's own units,
// accelerometer at `accl_hz`, both with scale, stream time and orientation, the gyroscope in rad/s.
TelemetryInput generated_input(int seconds, int gyro_hz, int accl_hz, const char* orientation) {
    std::vector<SampleInfo> samples;
    samples.reserve(static_cast<std::size_t>(seconds));
    for (int s = 0; s < seconds; ++s) {
        GroupedTagMap map;
        const std::pair<TagGroup, int> groups[] = {{TagGroup(TagGroup::Gyroscope), gyro_hz},
                                                    {TagGroup(TagGroup::Accelerometer), accl_hz}};
        for (const auto& [g, rate] : groups) {
            Vec_Vector3_i16 v(static_cast<std::size_t>(rate));
            for (int i = 0; i < rate; ++i) {
                // Index over the whole recording, not within the second, so the patterns run on
                // across sample boundaries: at 200 Hz, second 3 starts at j = 600.
                const int j = s * rate + i;
                // Three ramps of different periods, so swapped or negated axes change the data. j
                // = 1000 gives {-377, -387, 7}; the ranges -400..576, -612..0 and 0..330 fit in 16
                // bits.
                v[static_cast<std::size_t>(i)] = {std::int16_t(j % 977 - 400), std::int16_t(-(j % 613)), std::int16_t(j % 331)};
            }
            insert_tag(map, tag(g, TagKey::Data, decoded(std::move(v))));
            // The cast picks the tag's type: without it the conditional is an int and the tag
            // would hold an int.
            insert_tag(map, tag(g, TagKey::Scale, decoded(std::int16_t(g == TagGroup(TagGroup::Gyroscope) ? 939 : 418))));
            // Widened before multiplying, since an int product would overflow after 2147 seconds,
            // short of an hour. Second 3 becomes 3000017, slightly off the whole second.
            insert_tag(map, tag(g, TagKey::TimestampUs, decoded(std::uint64_t(s) * 1'000'000u + 17u)));
            insert_tag(map, tag(g, TagKey::Orientation, decoded(std::string(orientation))));
            if (g == TagGroup(TagGroup::Gyroscope)) insert_tag(map, tag(g, TagKey::Unit, decoded(std::string("rad/s"))));
        }
        samples.push_back(SampleInfo{std::move(map), std::uint64_t(s), 0, s * 1000.0, 1000.0});
    }
    return TelemetryInput{format::GoPro{}, std::move(samples), std::nullopt};
}

// The VQF authors' recording as the shared data folder holds it: timestamp_ms, gyro, accelerometer.
std::vector<IMUData> read_vqf_csv(const std::string& path) {
    std::vector<IMUData> out;
    std::ifstream in(path);
    std::string line;
    // Drops the header row. If the file cannot be opened, both reads fail and the list comes back
    // empty.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string cell;
        double v[7];
        int n = 0;
        while (n < 7 && std::getline(row, cell, ',')) v[n++] = std::strtod(cell.c_str(), nullptr);
        // Skips blank and short rows; cells past the seventh are ignored, and a cell that is not a
        // number reads as 0.
        if (n < 7) continue;
        IMUData d;
        d.timestamp_ms = v[0];
        d.gyro = std::array<double, 3>{v[1], v[2], v[3]};
        d.accl = std::array<double, 3>{v[4], v[5], v[6]};
        out.push_back(d);
    }
    return out;
}

// Prints one line per integrator that gives a result, then the smoothed variants of its
// orientations. An empty list prints nothing, and back() below relies on that check.
void integrate_and_smooth(const std::string& name, const std::vector<IMUData>& imu, bool smooth_all) {
    if (imu.empty()) return;
    // One millisecond past the last sample, so the last timestamp lies inside the duration.
    const double duration = imu.back().timestamp_ms + 1.0;
    for (std::uint64_t method = 1; method <= 6; ++method) {
        auto q = integrate_by_method(method, imu, duration);
        if (!q) continue;
        print_quats(fmt::format("{}/integrate{}", name, method), *q);
        // Without smooth_all only method 1 goes on to smoothing; the others stop at their
        // integration line.
        if (method != 1 && !smooth_all) continue;
        Smoothing smoothing;
        const StabilizationParams params;
        for (const auto& m : smoothing.methods())
            print_quats(fmt::format("{}/integrate{}/{}", name, method, m->get_name()), m->smooth(*q, duration, params, KeyframeStore{}));
        DefaultAlgo per_axis;
        per_axis.per_axis = true;
        print_quats(fmt::format("{}/integrate{}/Default per axis", name, method), per_axis.smooth(*q, duration, params, KeyframeStore{}));
        KeyframeStore keyframes;
        keyframes.timestamp_scale = 1.0;
        keyframes.set(KeyframeKind::SmoothingParamTimeConstant, 0, 1.0);
        // The duration is in milliseconds, so times 500 is its midpoint in microseconds: 120000 ms
        // gives 60000000. The smoothness keys below fall at one quarter and three quarters in the
        // same way.
        keyframes.set(KeyframeKind::SmoothingParamTimeConstant, static_cast<std::int64_t>(duration * 500.0), 2.0);
        keyframes.set(KeyframeKind::SmoothingParamSmoothness, static_cast<std::int64_t>(duration * 250.0), 0.3);
        keyframes.set(KeyframeKind::SmoothingParamSmoothness, static_cast<std::int64_t>(duration * 750.0), 0.7);
        DefaultAlgo plain;
        // Same keyframes through two instances: this one keeps the default per_axis, the next call
        // reuses the per-axis one from above.
        print_quats(fmt::format("{}/integrate{}/Default keyframed", name, method), plain.smooth(*q, duration, params, keyframes));
        print_quats(fmt::format("{}/integrate{}/Default keyframed per axis", name, method),
                    per_axis.smooth(*q, duration, params, keyframes));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Fractions work, so 0.5 gives 30 seconds; text that is not a number gives 0. Line names do
    // not carry the length, so compare listings made with the same argument.
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const std::string data = VANTORIX_TEST_DATA_DIR;

    for (const char* file : {"gopro/max-heromode.mp4", "blackbox/btfl_001.bbl", "blackbox/LOG00037.BFL",
                             "ardupilot/copter_imu.bin", "ardupilot/test.BIN", "esplog/esplog_groups.bin",
                             "blackbox/inav901_3logs.TXT"}) {
        const std::string path = data + "/" + file;
        auto opened = filesystem::open_file(path);
        if (!opened) {
            // A recording that fails here or in parsing leaves a line in place of its results and
            // the run goes on; the exit code stays 0.
            fmt::print("{:<48} cannot open\n", file);
            continue;
        }
        auto input = TelemetryInput::parse_telemetry_stream(*opened->stream, opened->size, path, nullptr, nullptr);
        if (!input) {
            fmt::print("{:<48} does not parse\n", file);
            continue;
        }
        const auto own = collect_imu_samples(*input, std::nullopt);
        print_imu(fmt::format("{}/collect", file), own);
        // Only this fixed-orientation list is integrated and smoothed; the other two collections
        // are fingerprinted as samples alone.
        const auto xyz = collect_imu_samples(*input, std::string("XYZ"));
        print_imu(fmt::format("{}/collect XYZ", file), xyz);
        print_imu(fmt::format("{}/collect yXz", file), collect_imu_samples(*input, std::string("yXz")));
        integrate_and_smooth(file, xyz, true);
    }
    for (const char* file : {"vqf/vqf_input_13500.csv"}) integrate_and_smooth(file, read_vqf_csv(data + "/" + file), true);

    const int seconds = static_cast<int>(minutes * 60.0);
    // Capped at 120 seconds, so beyond two minutes this line does not change with the argument.
    // The accelerometer runs at a quarter of the gyroscope rate, unlike the equal rates below.
    print_imu("generated 200/50 Hz zyX/collect", collect_imu_samples(generated_input(std::min(seconds, 120), 200, 50, "zyX"), std::nullopt));
    const auto hour = collect_imu_samples(generated_input(seconds, 1000, 1000, "yXZ"), std::nullopt);
    print_imu("generated 1 kHz/collect", hour);
    integrate_and_smooth("generated 1 kHz", hour, false);
    return 0;
}
