// vantorix-motion-dump FILE: what the engine computes from a recording, to the bit: the motion
// record's CBOR bytes and the orientations of every integration method over its IMU samples. FILE
// is a telemetry file, or a CSV of IMU samples (timestamp_ms, gyro °/s xyz, accel m/s² xyz). Builds
// for different systems must print the same text.
// vantorix-motion-dump --math: one hash per C runtime math function over fixed arguments, to tell
// whether two builds' math libraries agree to the bit.

#include <vantorix/core/motion/imu_integration/integrators.hpp>
#include <vantorix/core/motion/telemetry_file.hpp>
#include <vantorix/platform/system.hpp>

#include <korvel/util/float_text.hpp>
#include <korvel/util/text.hpp>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vantorix::core;

// Rows of the CSV; none when a row is not six or seven numbers after the header.
std::optional<std::vector<korvel::IMUData>> read_imu_csv(const std::string& path) {
    std::ifstream in(vantorix::platform::path_from_utf8(path), std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || !line.starts_with("timestamp_ms,")) return std::nullopt;
    std::vector<korvel::IMUData> out;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<double> row;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            const auto v = korvel::parse_f64(cell);
            if (!v) return std::nullopt;
            row.push_back(*v);
        }
        if (row.size() != 7) return std::nullopt;
        korvel::IMUData s;
        s.timestamp_ms = row[0];
        s.gyro = std::array<double, 3>{row[1], row[2], row[3]};
        s.accl = std::array<double, 3>{row[4], row[5], row[6]};
        out.push_back(s);
    }
    return out;
}

// FNV-1a over the bit patterns: every bit of every orientation counts.
struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    }
};

void print_orientations(const std::vector<korvel::IMUData>& samples) {
    if (samples.empty()) return;
    const double span = samples.back().timestamp_ms - samples.front().timestamp_ms;
    const double duration = samples.size() > 1 ? span + span / double(samples.size() - 1) : 0.0;
    for (std::uint64_t method = 1; method <= 6; ++method) {
        const auto quats = integrate_by_method(method, samples, duration);
        if (!quats) continue;
        Fnv hash;
        std::size_t i = 0;
        std::string shown;
        for (const auto& [key, q] : *quats) {
            hash.add(std::uint64_t(key));
            for (double c : {q.w(), q.x(), q.y(), q.z()}) hash.add(std::bit_cast<std::uint64_t>(c));
            // A sample of the rows to 7 digits, to locate a difference and to tell last-bit noise
            // from a wrong result.
            if (i++ % 1000 == 0)
                shown += fmt::format("  {} {:.7f} {:.7f} {:.7f} {:.7f}\n", key, q.w(), q.x(), q.y(), q.z());
        }
        fmt::print("method {}: {} orientations\n  exact fnv1a {:016x}\n{}", method, quats->size(), hash.h, shown);
    }
}

// The functions the engine calls, over arguments spread across their domains.
void print_math_hashes() {
    struct Fn {
        const char* name;
        double (*f)(double, double);
    };
    static constexpr Fn fns[] = {
        {"sin", [](double a, double) { return std::sin(a); }},
        {"cos", [](double a, double) { return std::cos(a); }},
        {"tan", [](double a, double) { return std::tan(a); }},
        {"asin", [](double a, double) { return std::asin(a / 8); }},
        {"acos", [](double a, double) { return std::acos(a / 8); }},
        {"atan", [](double a, double) { return std::atan(a); }},
        {"atan2", [](double a, double b) { return std::atan2(a, b); }},
        {"exp", [](double a, double) { return std::exp(a); }},
        {"log", [](double a, double) { return std::log(std::fabs(a)); }},
        {"pow", [](double a, double b) { return std::pow(std::fabs(a), b); }},
        {"sqrt", [](double a, double) { return std::sqrt(std::fabs(a)); }},
        {"hypot", [](double a, double b) { return std::hypot(a, b); }},
    };
    for (const Fn& fn : fns) {
        Fnv hash;
        std::uint64_t x = 0x9e3779b97f4a7c15ull;  // splitmix64: the same arguments everywhere
        auto next = [&x] {
            x += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            return double((z ^ (z >> 31)) >> 11) * 0x1p-53 * 16.0 - 8.0;
        };
        for (int i = 0; i < 20000; ++i) {
            const double a = next(), b = next();
            hash.add(std::bit_cast<std::uint64_t>(fn.f(a, b)));
        }
        fmt::print("{} {:016x}\n", fn.name, hash.h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = vantorix::platform::utf8_arguments(argc, argv);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vantorix-motion-dump FILE\n");
        return 2;
    }
    const std::string& path = args[1];
    if (path == "--math") {
        print_math_hashes();
        return 0;
    }
    if (path.ends_with(".csv")) {
        const auto samples = read_imu_csv(path);
        if (!samples) {
            fmt::print(stderr, "vantorix-motion-dump: {}: not an IMU sample table\n", korvel::escape_for_log(path));
            return 1;
        }
        fmt::print("samples: {}\n", samples->size());
        print_orientations(*samples);
        return 0;
    }
    auto md = parse_telemetry_file(path, std::nullopt, 1920, 1080, 30.0, nullptr, nullptr);
    if (!md) {
        fmt::print(stderr, "vantorix-motion-dump: {}: {}\n", korvel::escape_for_log(path), md.error().debug());
        return 1;
    }
    const auto cbor = md->serialize_cbor();
    fmt::print("record: {} CBOR bytes\n", cbor.size());
    for (std::size_t at = 0; at < cbor.size(); at += 64) {
        std::string line;
        for (std::size_t i = at; i < std::min(cbor.size(), at + 64); ++i) line += fmt::format("{:02x}", cbor[i]);
        fmt::print("  {}\n", line);
    }
    fmt::print("samples: {}\n", md->raw_imu.size());
    print_orientations(md->raw_imu);
    return 0;
}
