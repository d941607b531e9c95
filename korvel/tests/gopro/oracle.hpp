#pragma once
// What ExifTool and ffprobe say about a GoPro file, for comparing the reader against tools nobody
// here wrote. The commands are fixed; only the data path from the build goes into them.

#include "../util/run_command.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace oracle {

inline std::string run(const std::string& command) { return korvel::testing::run_command(command); }

inline std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    double d;
    while (in >> d) v.push_back(d);
    return v;
}

// Per metadata sample ("DocN", N from 1): the scaled readings of a stream, as ExifTool prints them.
struct ExifSample {
    double sample_time_s = 0;
    double sample_duration_s = 0;
    std::vector<double> accelerometer, gyroscope, magnetometer;
    // The stream timestamps (STMP, seconds) of the accelerometer and gyroscope streams.
    double accl_stmp_s = -1, gyro_stmp_s = -1;
};

inline std::vector<ExifSample> exiftool_samples(const std::string& file) {
    std::vector<ExifSample> docs;
    const auto doc = [&](const std::string& group) -> ExifSample& {
        const std::size_t n = std::stoul(group.substr(3));
        if (docs.size() < n) docs.resize(n);
        return docs[n - 1];
    };
    const std::string json = run("exiftool -ee -n -G3 -j -b -Accelerometer -Gyroscope -Magnetometer -SampleTime "
                                 "-SampleDuration '" + file + "' 2>/dev/null");
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_array() || parsed.empty()) return {};
    for (const auto& [key, value] : parsed[0].items()) {
        const auto colon = key.find(':');
        if (colon == std::string::npos || key.rfind("Doc", 0) != 0) continue;
        ExifSample& s = doc(key.substr(0, colon));
        const std::string tag = key.substr(colon + 1);
        if (tag == "SampleTime") s.sample_time_s = value.get<double>();
        else if (tag == "SampleDuration") s.sample_duration_s = value.get<double>();
        else if (tag == "Accelerometer") s.accelerometer = numbers(value.get<std::string>());
        else if (tag == "Gyroscope") s.gyroscope = numbers(value.get<std::string>());
        else if (tag == "Magnetometer") s.magnetometer = numbers(value.is_string() ? value.get<std::string>() : value.dump());
    }
    // In the full listing (file order) each stream's TimeStamp comes just before its data line.
    std::istringstream lines(run("exiftool -ee -n -G3 -a -s '" + file + "' 2>/dev/null"));
    std::string line;
    double last_stmp = -1;
    while (std::getline(lines, line)) {
        if (line.rfind("[Doc", 0) != 0) continue;
        const std::string group = line.substr(1, line.find(']') - 1);
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string value = line.substr(colon + 2);
        if (line.find(" TimeStamp ") != std::string::npos) last_stmp = std::stod(value);
        else if (line.find(" Accelerometer ") != std::string::npos) doc(group).accl_stmp_s = last_stmp;
        else if (line.find(" Gyroscope ") != std::string::npos) doc(group).gyro_stmp_s = last_stmp;
    }
    return docs;
}

struct Packet {
    long long pts = 0, duration = 0, pos = 0, size = 0;
};

// The packets of one stream, in file order.
inline std::vector<Packet> ffprobe_packets(const std::string& file, int stream) {
    std::vector<Packet> out;
    std::istringstream lines(run("ffprobe -v error -select_streams " + std::to_string(stream) +
                                 " -show_entries packet=pts,duration,pos,size -of csv=p=0 '" + file + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld,%lld", &p.pts, &p.duration, &p.size, &p.pos) == 4) out.push_back(p);
    }
    return out;
}

}  // namespace oracle
